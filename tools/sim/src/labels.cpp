/*
 * Puts serial traffic into short texts for people: a frame with the answer it got, bytes nobody
 * asked for, and bytes shown as characters. The first byte of an answer alone decides between ACK,
 * NACK and neither; the length is judged apart from it, so that short and surplus answers are
 * named as such.
 */
#include "tw/sim/labels.h"

#include <cstdio>

#include "tw/board/hex.h"
#include "tw/board/radio_module.h"

namespace tw::sim {

using board::FrameKind;

std::string hexBytes(const std::vector<std::uint8_t>& bytes) { return board::hexBytes(bytes); }

std::string unaskedLabel(const board::ev::Unsolicited& u) {
  return "module sent " + std::to_string(u.bytes.size()) + (u.bytes.size() == 1 ? " byte" : " bytes") +
         " unasked" + (u.beforeAnswer ? " before its answer: " : ": ") + hexBytes(u.bytes);
}

// One character per byte, so positions still match the hex text; 0x41 0x0A gives "A.".
std::string asText(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  return out;
}

namespace {

std::string hex2(int v) { return board::hexByte(static_cast<std::uint8_t>(v)); }

std::string verdict(std::uint8_t b) {
  if (b == board::kAck) {
    return "ACK";
  }
  if (b == board::kNack) {
    return "NACK";
  }
  return "answered " + hex2(b) + " (neither ACK nor NACK)";
}

}  // namespace

// A missing or an empty answer counts as not acknowledged. Length is not looked at: a short answer
// that begins with ACK passes.
bool acknowledged(const std::vector<std::uint8_t>* answer) {
  return answer != nullptr && !answer->empty() && answer->front() == board::kAck;
}

std::string transactionLabel(const board::ev::Frame& frame, const std::vector<std::uint8_t>* answer,
                             const char* missing) {
  const FrameKind kind = frame.kind;
  // A complete answer to a read has three bytes, with the value in the last; anything else is
  // answered by one byte.
  const std::size_t expected = kind == FrameKind::Read ? 3 : 1;
  std::string text;
  switch (kind) {
    case FrameKind::Read:
      text = "read " + hex2(frame.reg.value_or(0));
      break;
    case FrameKind::Write:
      text = "write " + hex2(frame.reg.value_or(0)) + " := " + hex2(frame.value.value_or(0));
      break;
    case FrameKind::Malformed:
      text = "malformed frame";
      break;
  }
  if (answer == nullptr || answer->empty()) {
    return text + " " + missing;
  }
  // Only a read answered with one or two bytes gets here. The return also guards the accesses to
  // the third byte below.
  if (answer->size() < expected) {
    return text + " short answer " + hexBytes(*answer);
  }
  const std::uint8_t first = answer->front();
  if (kind == FrameKind::Read && first == board::kAck) {
    text += " -> " + hex2((*answer)[2]) + " ACK";
  } else if (kind == FrameKind::Read) {
    text += " " + verdict(first) + " (" + hexBytes({answer->begin(), answer->begin() + 3}) + ")";
  } else {
    text += " " + verdict(first);
  }
  if (answer->size() > expected) {
    // A write answered with three bytes gets its verdict from the first and lists the other two
    // here.
    text += ", then " + hexBytes({answer->begin() + static_cast<std::ptrdiff_t>(expected), answer->end()}) +
            " (surplus)";
  }
  return text;
}

}  // namespace tw::sim
