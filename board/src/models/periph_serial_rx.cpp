/*
 * Models the receiving half of a serial port: characters from the line are decoded at the
 * receiver's own bit rate, queued in a FIFO, and reported through status bits and an interrupt
 * request. Whether it listens depends on its clock and on a control bit, which runStateChanged
 * combines. Changes to the FIFO, the errors or the masks must be followed by updateRequest, since
 * the request is worked out from them.
 */
#include <string>

#include "tw/board/periph_serial.h"

namespace tw::board {

RadioRx::RadioRx(Scheduler& sched, Nvic& nvic, EventBus& events, SerialLine& in, ClockTree& clocks,
                 unsigned clockIndex, unsigned irq)
    : sched_(sched),
      nvic_(nvic),
      events_(events),
      clocks_(clocks),
      clockIndex_(clockIndex),
      irq_(irq),
      clockRunning_(clocks.running(clockIndex)) {
  clocks.onRunChange(clockIndex, [this](bool running) {
    clockRunning_ = running;
    runStateChanged();
  });
  in.listen([this](const SerialChar& c) { receive(c); });
}

double RadioRx::bitCycles() const {
  return static_cast<double>(kTicksPerBit * clocks_.tickCycles(clockIndex_));
}

// The waiting bit is worked out from the FIFO and not stored, so it cannot disagree with it.
std::uint8_t RadioRx::peekStatus() const {
  return static_cast<std::uint8_t>(errors_ | (fifo_.empty() ? 0U : kByteWaiting));
}

// Takes the status before clearing the errors. The waiting bit outlasts the read and goes only
// when the FIFO is empty.
std::uint8_t RadioRx::readStatus() {
  const std::uint8_t s = peekStatus();
  errors_ = 0;
  updateRequest();
  return s;
}

std::uint8_t RadioRx::readFifo() {
  if (fifo_.empty()) {
    return 0;
  }
  const std::uint8_t v = fifo_.front();
  fifo_.pop_front();
  updateRequest();
  return v;
}

void RadioRx::setMask(std::uint8_t mask) {
  mask_ = mask;
  updateRequest();
}

void RadioRx::setStatusAux(std::uint8_t aux) {
  statusAux_ = aux;
  updateRequest();
}

void RadioRx::setShifterAux(std::uint8_t aux) {
  shifterAux_ = aux;
  if ((shifterAux_ & kAuxFifoClear) != 0) {
    // The clear bit acts as a level: besides emptying the FIFO now, it makes receive and strayByte
    // drop what arrives until it is reset.
    fifo_.clear();
  }
  runStateChanged();
  updateRequest();
}

void RadioRx::runStateChanged() {
  const bool r = clockRunning_ && (shifterAux_ & kAuxCounterRuns) != 0;
  // Only a change from stopped to running sets the time; a repeated control write must not make
  // receive reject a character already under way.
  if (r && !running_) {
    runningSince_ = sched_.now();
  }
  running_ = r;
}

void RadioRx::receive(const SerialChar& c) {
  // Only a character the receiver watched from its start bit on is seen.
  if (!running_ || runningSince_ > c.start) {
    return;
  }
  clocks_.busClockUsed("character received on", pinName(PinId::Rx1));
  const double samplePoint = static_cast<double>(sampleTick()) / kTicksPerBit;
  const DecodedChar d = decodeFrame(c, bitCycles(), 1.0 / kTicksPerBit, samplePoint, dataBits());
  std::uint8_t err = 0;
  std::string what;
  if (!d.understood) {
    err |= kNoiseOrOverrun;
    what = "noise";
  }
  if (d.framingError) {
    err |= kFramingError;
    what = what.empty() ? "framing error" : what + ", framing error";
  }
  // A character this receiver would read well at the sender's own rate was
  // spoilt by the mismatch of the two rates, not on the line.
  std::string cause;
  if (err != 0 && c.isUniform()) {
    const DecodedChar own = decodeFrame(c, c.uniformBit, 1.0 / kTicksPerBit, samplePoint, dataBits());
    if (own.understood && !own.framingError) {
      cause = ": " + describeRateMismatch({"the chip's receiver", bitCycles()}, {senderName_, c.uniformBit},
                                          nominalBitCycles_);
    }
  }
  // err is still local here, so a dropped character leaves no error bits behind either.
  if ((shifterAux_ & kAuxFifoClear) != 0) {
    return;  // held in clear: the character goes nowhere
  }
  if (fifo_.size() >= kFifoDepth) {
    // A full FIFO keeps its old bytes and loses the new one. The status bit is shared with noise,
    // so only the event text tells the two apart.
    err |= kNoiseOrOverrun;
    ++overruns_;
    what = what.empty() ? "overrun" : what + ", overrun";
  } else {
    // A character with noise or a framing error is queued all the same; software has to consult
    // the status.
    fifo_.push_back(d.value);
  }
  // Errors add up over several characters until readStatus clears them.
  errors_ |= err;
  if (err != 0) {
    events_.emit({sched_.now(), ev::LineError{"Rx_1: " + what + cause, d.value}});
  }
  updateRequest();
}

// Queues a byte directly, without decoding or an error event. false means the receiver was not
// taking bytes; a byte lost to a full FIFO still returns true and counts as an overrun.
bool RadioRx::strayByte(std::uint8_t value) {
  if (!running_ || (shifterAux_ & kAuxFifoClear) != 0) {
    return false;
  }
  if (fifo_.size() >= kFifoDepth) {
    errors_ |= kNoiseOrOverrun;
    ++overruns_;
  } else {
    fifo_.push_back(value);
  }
  updateRequest();
  return true;
}

// A level request: it holds while an unmasked status bit is set and interrupts are enabled, and
// falls once the cause is read away.
void RadioRx::updateRequest() {
  nvic_.setLine(irq_, (peekStatus() & mask_) != 0 && (statusAux_ & kAuxIntEnable) != 0);
}

}  // namespace tw::board
