// The transmitter: chunks sent in order, one character at a time, spoilt by line faults.
#include <algorithm>
#include <optional>
#include <utility>

#include "tw/board/radio_module.h"

namespace tw::board {

void RadioModule::lineFaultAt(const LineFault& f, std::size_t index) {
  pendingLineFaults_.push_back(f);
  if (!txBusy_ && txQueue_.empty()) {
    enqueue({ChunkKind::LoneCharacter, {f.byte}, chunkKey(ChunkKind::LoneCharacter, index)});
  }
}

void RadioModule::enqueue(Chunk chunk) {
  txQueue_.push_back(std::move(chunk));
  if (!txBusy_) {
    sendNext();
  }
}

void RadioModule::sendNext() {
  for (;;) {
    if (!txBusy_) {
      if (txQueue_.empty()) {
        return;
      }
      current_ = std::move(txQueue_.front());
      txQueue_.pop_front();
      txIndex_ = 0;
      txBusy_ = true;
    }
    if (txIndex_ == current_.bytes.size()) {
      txBusy_ = false;
      finishChunk(current_);
      continue;
    }
    // One character is on the line at a time: it waits here until its end.
    // Only random line faults draw on a character's key.
    const std::uint64_t key = config_.randomLineFaults.empty() ? 0 : combineKey(current_.key, txIndex_);
    makeChar(txChar_, w_.sched.now(), current_.bytes[txIndex_], key);
    w_.rx1.begin(txChar_.start);
    w_.sched.call<&RadioModule::charSent>(txChar_.end, this);
    return;
  }
}

void RadioModule::charSent() {
  w_.rx1.send(txChar_);
  ++txIndex_;
  sendNext();
}

void RadioModule::makeChar(SerialChar& c, Cycles start, std::uint8_t value, std::uint64_t key) {
  const double bit = bitCycles_;
  std::optional<LineFaultKind> kind = randomLineFault(start, key);
  if (!pendingLineFaults_.empty()) {
    kind = pendingLineFaults_.front().kind;
    pendingLineFaults_.pop_front();
  }
  if (!kind) {
    c.setUniform(start, bit, value, 8, 1);
    return;
  }
  if (*kind == LineFaultKind::Framing) {
    // A ninth bit of 0 where the stop bit belongs, and no stop bit.
    c.setUniform(start, bit, value, 9, 0);
    return;
  }
  // Inverts the first data bit for a sixteenth of a bit around its centre:
  // only the middle one of a receiver's three samples sees it.
  c.setUniform(start, bit, value, 8, 1);
  const bool level = (value & 1U) != 0;
  const auto from = start + static_cast<Cycles>(1.5 * bit - bit / 32.0);
  const auto to = start + static_cast<Cycles>(1.5 * bit + bit / 32.0);
  c.edges().emplace_back(from, !level);
  c.edges().emplace_back(to, level);
  std::sort(c.edges().begin(), c.edges().end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace tw::board
