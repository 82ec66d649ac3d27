#include <algorithm>
#include <bit>
#include <cstdint>

#include "tw/board/periph_serial.h"

namespace tw::board {

namespace {
constexpr unsigned kMinFrameBits = 9;  // start bit and 8 data bits are always sent
}  // namespace

TxPort::TxPort(Scheduler& sched, Nvic& nvic, SerialLine& out, ClockTree& clocks, unsigned clockIndex,
               std::optional<unsigned> irq)
    : sched_(sched),
      nvic_(nvic),
      out_(out),
      clocks_(clocks),
      clockIndex_(clockIndex),
      irq_(irq),
      clockRunning_(clocks.running(clockIndex)) {
  clocks.onRunChange(clockIndex, [this](bool running) { clockChanged(running); });
}

TxPort::~TxPort() {
  sched_.cancel(loadEvent_);
  sched_.cancel(endEvent_);
}

Cycles TxPort::bitCycles() const { return (Cycles{d0_} + 2) * clocks_.tickCycles(clockIndex_); }

unsigned TxPort::frameBits() const {
  return std::max(kMinFrameBits, (unsigned{d1_} + 1) / (unsigned{d0_} + 2));
}

std::uint8_t TxPort::status() const {
  std::uint8_t s = 0;
  if (complete_) {
    s |= kComplete;
  }
  if (fifo_.empty()) {
    s |= kFifoEmpty;
  }
  if (fifo_.size() >= kFifoDepth) {
    s |= kFifoFull;
  }
  return s;
}

void TxPort::writeFifo(std::uint8_t byte) {
  complete_ = false;
  if ((aux_ & kAuxFifoClear) != 0) {
    // Held in clear: the byte goes nowhere.
  } else if (fifo_.size() >= kFifoDepth) {
    ++dropped_;
  } else {
    fifo_.push_back(byte);
    scheduleLoad();
  }
  updateRequest();
}

void TxPort::setMask(std::uint8_t mask) {
  mask_ = mask;
  updateRequest();
}

void TxPort::setAux(std::uint8_t aux) {
  aux_ = aux;
  if ((aux_ & kAuxFifoClear) != 0) {
    fifo_.clear();
    sched_.cancel(loadEvent_);
    loadEvent_ = 0;
  }
  updateRequest();
}

void TxPort::clockChanged(bool running) {
  if (running == clockRunning_) {
    return;
  }
  clockRunning_ = running;
  const Cycles now = sched_.now();
  if (!running) {
    sched_.cancel(loadEvent_);
    loadEvent_ = 0;
    if (shift_) {
      shift_->done += now - shift_->stretchStart;
      sched_.cancel(endEvent_);
      endEvent_ = 0;
    }
    return;
  }
  if (shift_) {
    shift_->stretchStart = now;
    stretches_.emplace_back(shift_->done, now);
    scheduleEnd();
  } else {
    scheduleLoad();
  }
}

void TxPort::scheduleLoad() {
  if (shift_ || fifo_.empty() || !clockRunning_ || loadEvent_ != 0) {
    return;
  }
  // The shifter picks a waiting byte up on its next clock tick, so a status
  // read right after the write still finds the byte in the FIFO.
  loadEvent_ = sched_.callAfter<&TxPort::loadDue>(clocks_.tickCycles(clockIndex_), this);
}

void TxPort::loadDue() {
  loadEvent_ = 0;
  load();
}

void TxPort::load() {
  if (shift_ || fifo_.empty()) {
    return;
  }
  const std::uint8_t byte = fifo_.front();
  fifo_.pop_front();
  startChar(byte);
  updateRequest();
}

void TxPort::startChar(std::uint8_t byte) {
  clocks_.busClockUsed("character sent on", pinName(out_.id()));
  Shift s;
  s.byte = byte;
  s.bitCycles = bitCycles();
  s.frameBits = frameBits();
  s.total = (Cycles{s.frameBits} + 1) * s.bitCycles;
  s.stretchStart = sched_.now();
  stretches_.clear();
  stretches_.emplace_back(0, s.stretchStart);
  shift_ = s;
  out_.begin(shift_->stretchStart);
  scheduleEnd();
}

void TxPort::scheduleEnd() {
  endEvent_ = sched_.call<&TxPort::endDue>(shift_->stretchStart + (shift_->total - shift_->done), this);
}

void TxPort::endDue() {
  endEvent_ = 0;
  finishChar();
}

Cycles TxPort::timeOf(Cycles offset) const {
  // The last stretch that began at or before the offset; a bit edge that
  // fell due while the clock was stopped shows when the clock came back.
  auto it = std::upper_bound(stretches_.begin(), stretches_.end(), offset,
                             [](Cycles v, const std::pair<Cycles, Cycles>& st) { return v < st.first; });
  --it;
  return it->second + (offset - it->first);
}

// A character the clock froze during, or too long for a uniform one: every
// edge where its bit time fell.
void TxPort::makeEdges(SerialChar& c, const Shift& s) const {
  c.start = stretches_.front().second;
  c.end = sched_.now();
  const auto edgeAt = [&](unsigned k, bool bit) {
    c.edges().emplace_back(timeOf(Cycles{k} * s.bitCycles), bit);
  };
  // The start bit and the data as one word, bit k for bit time k; after
  // the data the line is low for the extra bits of a long frame, then high
  // for the stop bit. An edge is where a level differs from the one before
  // it (the line idles high), so only the changes are visited.
  const std::uint32_t levels = std::uint32_t{s.byte} << 1;
  for (std::uint32_t changes = (levels ^ ((levels << 1) | 1U)) & ((1U << kMinFrameBits) - 1); changes != 0;
       changes &= changes - 1) {
    const auto k = static_cast<unsigned>(std::countr_zero(changes));
    edgeAt(k, ((levels >> k) & 1U) != 0);
  }
  bool high = (s.byte & 0x80U) != 0;  // the last data bit
  if (s.frameBits > kMinFrameBits && high) {
    edgeAt(kMinFrameBits, false);
    high = false;
  }
  if (!high) {
    edgeAt(s.frameBits, true);
  }
}

void TxPort::finishChar() {
  const Shift s = *shift_;
  shift_.reset();

  SerialChar c;
  if (stretches_.size() == 1 && s.frameBits < SerialChar::kMaxBits) {
    // Never frozen: a plain character of one bit period, whose edges are
    // made only if something asks for them.
    c.setUniform(stretches_.front().second, static_cast<double>(s.bitCycles), s.byte, s.frameBits - 1, 1);
  } else {
    makeEdges(c, s);
  }

  if (!fifo_.empty()) {
    const std::uint8_t next = fifo_.front();
    fifo_.pop_front();
    startChar(next);
  } else {
    complete_ = true;
  }
  updateRequest();
  out_.send(c);
}

void TxPort::updateRequest() {
  const bool want = (status() & mask_) != 0 && (aux_ & kAuxIntEnable) != 0;
  if (want && !requesting_ && irq_) {
    nvic_.pulse(*irq_);
  }
  requesting_ = want;
}

}  // namespace tw::board
