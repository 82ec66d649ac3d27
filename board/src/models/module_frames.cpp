// Frame parsing: characters from the chip decoded, frames taken apart, carried out or refused.
#include <cstdio>
#include <optional>
#include <span>
#include <utility>

#include "tw/board/hex.h"
#include "tw/board/radio_module.h"

namespace tw::board {

namespace {

struct ParsedFrame {
  FrameKind kind = FrameKind::Malformed;
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
};

// One register or value field at `pos`: a plain byte below 0x80, or the
// escape byte and the low seven bits.
std::optional<std::uint8_t> takeField(std::span<const std::uint8_t> body, std::size_t& pos) {
  if (pos >= body.size()) {
    return std::nullopt;
  }
  const std::uint8_t b = body[pos++];
  if (b < 0x80) {
    return b;
  }
  if (b != kEscape || pos >= body.size() || body[pos] >= 0x80) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(body[pos++] + 0x80);
}

// A read body is the read command byte and a field; a write body two fields.
// No body reads both ways: a write's first field cannot be FE FE.
ParsedFrame parseBody(std::span<const std::uint8_t> body) {
  ParsedFrame f;
  if (!body.empty() && body[0] == kEscape) {
    std::size_t pos = 1;
    const auto reg = takeField(body, pos);
    if (reg && pos == body.size()) {
      f.kind = FrameKind::Read;
      f.reg = *reg;
      return f;
    }
  }
  std::size_t pos = 0;
  const auto reg = takeField(body, pos);
  const auto value = reg ? takeField(body, pos) : std::nullopt;
  if (reg && value && pos == body.size()) {
    f.kind = FrameKind::Write;
    f.reg = *reg;
    f.value = *value;
  }
  return f;
}

// Why a character could not be read: for one sent at a uniform rate that
// reads well at that rate, the mismatch of the two sides' rates.
std::string unreadable(const SerialChar& c, double bitCycles, double nominalBitCycles, double window) {
  if (!c.isUniform()) {
    return "character not understood (its bits' samples disagree)";
  }
  const DecodedChar own = decodeChar(c, c.uniformBit, window);
  if (!own.understood || own.framingError) {
    return "character not understood";
  }
  return "character not understood: " + describeRateMismatch({"the module's receiver", bitCycles},
                                                             {"the chip's transmitter", c.uniformBit},
                                                             nominalBitCycles);
}

}  // namespace

void RadioModule::onCharacter(const SerialChar& c) {
  const DecodedChar d = decodeChar(c, bitCycles_, config_.sampleWindow);
  if (!d.understood || d.framingError) {
    char text[96];
    std::snprintf(text, sizeof text, "Tx_1: %s (read as 0x%02X)",
                  d.understood ? "framing error, stop bit low" : "character not understood",
                  static_cast<unsigned>(d.value));
    lineError(text);
    violation(d.understood ? "Tx_1: framing error, stop bit low"
                           : "Tx_1: " + unreadable(c, bitCycles_, config_.bitCycles, config_.sampleWindow),
              {d.value});
    // The frame cannot be trusted any more; what follows of it is skipped.
    if (state_ != ParseState::Idle) {
      counters_.skippedBytes += frame_.size();
      resetFrame();
    }
  }
  if (w_.cmdPin.level()) {
    char text[64];
    std::snprintf(text, sizeof text, "Tx_1: byte 0x%02X sent while Cmd_pin was high",
                  static_cast<unsigned>(d.value));
    violation(text, {d.value});
    if (d.understood && !d.framingError) {
      ++counters_.ignoredBytes;
    }
    return;
  }
  if (d.understood && !d.framingError) {
    onByte(d.value, c.start);
  }
}

void RadioModule::onByte(std::uint8_t b, Cycles start) {
  switch (state_) {
    case ParseState::Idle:
      if (b == kFrameHeader) {
        startFrame(start);
      } else {
        ++counters_.skippedBytes;
      }
      return;
    case ParseState::Length:
    case ParseState::Body:
      if (b == kFrameHeader) {
        // 0xFF only ever starts a frame: the one under way was cut short.
        malformed();
        startFrame(start);
        return;
      }
      frame_.push_back(b);
      if (state_ == ParseState::Length) {
        if (b < 2 || b > 4) {
          malformed();
          return;
        }
        bodyLength_ = b;
        state_ = ParseState::Body;
        return;
      }
      if (b >= 0x80 && b != kEscape) {
        malformed();
        return;
      }
      if (frame_.size() == 2 + bodyLength_) {
        frameDone();
      }
      return;
  }
}

void RadioModule::startFrame(Cycles start) {
  frame_.assign(1, kFrameHeader);
  state_ = ParseState::Length;
  if (!cmdRespAt(start)) {
    busyStart_.clear();
  } else if (answersOwed_ > 0) {
    busyStart_ = "before the answer to the previous frame was out";
  } else if (awaitingCmdPin_) {
    busyStart_ = "while a delivered packet waited for Cmd_pin";
  } else {
    busyStart_ = "before CmdResp fell";
  }
}

void RadioModule::resetFrame() {
  if (!busyStart_.empty()) {
    violation("Tx_1: frame " + hexBytes(frame_) + " started while CmdResp was high (" + busyStart_ + ")",
              frame_);
    busyStart_.clear();
  }
  frame_.clear();
  bodyLength_ = 0;
  state_ = ParseState::Idle;
  releaseDelivery();
}

void RadioModule::malformed() {
  ++counters_.malformed;
  ++counters_.refusals;
  const bool readSized = frame_.size() > 2 && frame_[2] == kEscape;
  w_.events.emit({w_.sched.now(), ev::Frame{frame_, FrameKind::Malformed, std::nullopt, std::nullopt}});
  const std::uint64_t key = frameKey(-1);
  resetFrame();
  answer(readSized ? std::vector<std::uint8_t>{kNack, 0x00, 0x00} : std::vector<std::uint8_t>{kNack}, -1,
         key);
}

void RadioModule::frameDone() {
  const Cycles now = w_.sched.now();
  const ParsedFrame f = parseBody(std::span<const std::uint8_t>(frame_).subspan(2));
  if (f.kind == FrameKind::Malformed) {
    malformed();
    return;
  }
  ++counters_.frames;
  const int reg = f.reg;
  const std::uint64_t key = frameKey(f.kind == FrameKind::Read ? regs_[f.reg] : -1);

  const std::optional<std::uint8_t> lead = leadFault(reg, now, key);
  if (lead == kNack) {
    ++counters_.refusals;
  }

  bool deliver = false;
  // The answer's bytes take over the storage of an answer sent before.
  std::vector<std::uint8_t> reply = std::move(spareBytes_);
  reply.clear();
  if (f.kind == FrameKind::Write) {
    if (!lead) {
      setReg(f.reg, f.value);
      ++writesCarriedOut_[f.reg];
      deliver = f.reg == kDeliverReg && f.value == kDeliverValue;
    }
    reply.push_back(lead.value_or(kAck));
  } else {
    reply.insert(reply.end(), {lead.value_or(kAck), f.reg, regs_[f.reg]});
  }

  // The event borrows the frame's bytes and gives them back.
  Event e{now,
          ev::Frame{std::move(frame_), f.kind, f.reg, f.kind == FrameKind::Write ? f.value : regs_[f.reg]}};
  w_.events.emit(e);
  frame_ = std::move(std::get<ev::Frame>(e.body).bytes);
  resetFrame();

  answer(std::move(reply), reg, key);
  if (deliver) {
    requestDelivery(now);
  }
}

}  // namespace tw::board
