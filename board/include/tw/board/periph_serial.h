// The serial port blocks: a transmitter (4-byte FIFO, shifter, bit-clock
// generator, status register) used by both ports, and the radio port's
// receiver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tw/board/events.h"
#include "tw/board/nvic.h"
#include "tw/board/periph_clocks.h"
#include "tw/board/scheduler.h"
#include "tw/board/signals.h"

namespace tw::board {

// A hardware FIFO of a few bytes, in place: every character of a run passes
// through one. Its owner never pushes into a full one.
template <std::size_t N>
class ByteFifo {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t front() const { return bytes_[head_]; }
  void push_back(std::uint8_t b) {
    bytes_[(head_ + size_) % N] = b;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % N;
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class TxPort {
 public:
  static constexpr std::size_t kFifoDepth = 4;
  static constexpr std::uint8_t kComplete = 0x01;
  static constexpr std::uint8_t kFifoEmpty = 0x02;
  static constexpr std::uint8_t kFifoFull = 0x04;
  static constexpr std::uint8_t kAuxIntEnable = 0x10;
  static constexpr std::uint8_t kAuxFifoClear = 0x01;

  // `irq`: the interrupt the status output requests, as a pulse, if wired.
  TxPort(Scheduler& sched, Nvic& nvic, SerialLine& out, ClockTree& clocks, unsigned clockIndex,
         std::optional<unsigned> irq);
  ~TxPort();
  TxPort(const TxPort&) = delete;
  TxPort& operator=(const TxPort&) = delete;

  // Register side.
  void writeFifo(std::uint8_t byte);
  std::uint8_t status() const;
  std::uint8_t mask() const { return mask_; }
  void setMask(std::uint8_t mask);
  // The auxiliary control byte this block shares; it reacts to 0x10 and 0x01.
  void setAux(std::uint8_t aux);
  std::uint8_t periodD0() const { return d0_; }
  std::uint8_t periodD1() const { return d1_; }
  void setPeriodD0(std::uint8_t v) { d0_ = v; }
  void setPeriodD1(std::uint8_t v) { d1_ = v; }

  // Inspection.
  std::size_t fifoLevel() const { return fifo_.size(); }
  bool shifting() const { return shift_.has_value(); }
  // Bytes written into a full FIFO, which the block dropped.
  std::uint64_t dropped() const { return dropped_; }
  // Bus cycles per bit and bits per frame (start and data bits, plus the
  // extra low bits of a break) for the current register values.
  Cycles bitCycles() const;
  unsigned frameBits() const;

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  struct Shift {
    std::uint8_t byte = 0;
    Cycles bitCycles = 0;
    unsigned frameBits = 0;
    Cycles total = 0;         // clocked cycles of the whole character
    Cycles done = 0;          // clocked cycles finished before the current stretch
    Cycles stretchStart = 0;  // when the current stretch of running clock began
  };

  void clockChanged(bool running);
  void scheduleLoad();
  void loadDue();
  void endDue();
  void load();
  void startChar(std::uint8_t byte);
  void scheduleEnd();
  void finishChar();
  void makeEdges(SerialChar& c, const Shift& s) const;
  Cycles timeOf(Cycles offset) const;
  void updateRequest();

  Scheduler& sched_;
  Nvic& nvic_;
  SerialLine& out_;
  ClockTree& clocks_;
  unsigned clockIndex_;
  std::optional<unsigned> irq_;
  bool clockRunning_;

  ByteFifo<kFifoDepth> fifo_;
  std::optional<Shift> shift_;
  // (clocked offset, time) at the start of each stretch of running clock of
  // the character shifting out; kept from character to character, so that
  // its storage is reused.
  std::vector<std::pair<Cycles, Cycles>> stretches_;
  bool complete_ = false;
  std::uint8_t mask_ = 0;
  std::uint8_t aux_ = 0;
  std::uint8_t d0_ = 0;
  std::uint8_t d1_ = 0;
  bool requesting_ = false;
  std::uint64_t dropped_ = 0;
  Scheduler::EventId loadEvent_ = 0;
  Scheduler::EventId endEvent_ = 0;
};

class RadioRx {
 public:
  static constexpr std::size_t kFifoDepth = 4;
  static constexpr unsigned kTicksPerBit = 16;
  static constexpr std::uint8_t kFramingError = 0x08;
  static constexpr std::uint8_t kNoiseOrOverrun = 0x10;
  static constexpr std::uint8_t kByteWaiting = 0x20;
  static constexpr std::uint8_t kAuxIntEnable = 0x10;    // in the status block's aux byte
  static constexpr std::uint8_t kAuxCounterRuns = 0x20;  // in the shifter's aux byte
  static constexpr std::uint8_t kAuxFifoClear = 0x01;    // in the shifter's aux byte
  // The bit counter counts port-clock ticks, 16 to a bit, from a start
  // bit's falling edge. Its period register says how a character is taken:
  // bits 6..4 the data bits less one, bits 3..0 where each bit is sampled,
  // in ticks after the kStartTicks that confirm a start bit. 0x75 is the
  // port's frame: 8 data bits, each sampled at tick 8 of 16, its centre.
  static constexpr unsigned kStartTicks = 3;

  RadioRx(Scheduler& sched, Nvic& nvic, EventBus& events, SerialLine& in, ClockTree& clocks,
          unsigned clockIndex, unsigned irq);

  // Register side.
  std::uint8_t readFifo();
  std::uint8_t peekFifo() const { return fifo_.empty() ? 0 : fifo_.front(); }
  // A read of the status register: it clears the error bits it returns.
  std::uint8_t readStatus();
  std::uint8_t peekStatus() const;
  std::uint8_t mask() const { return mask_; }
  void setMask(std::uint8_t mask);
  void setStatusAux(std::uint8_t aux);
  void setShifterAux(std::uint8_t aux);
  std::uint8_t period() const { return period_; }
  void setPeriod(std::uint8_t period) { period_ = period; }

  // Inspection.
  bool receiving() const { return running_; }
  unsigned dataBits() const { return ((period_ >> 4) & 0x07U) + 1; }
  // Where in a bit the receiver samples it, in ticks from the bit's start.
  unsigned sampleTick() const { return (period_ & 0x0FU) + kStartTicks; }
  std::size_t fifoLevel() const { return fifo_.size(); }
  std::uint64_t overruns() const { return overruns_; }
  // A character that completes this instant, as noise on the line would
  // make one, bypassing the line's timing: what a race hunt injects. False
  // when the receiver would not take it (stopped, held in clear).
  bool strayByte(std::uint8_t value);
  double bitCycles() const;
  // What sends on its line, and the link's nominal bit time, for the line
  // errors a mismatch of rates causes; the board sets them as it wires the
  // line.
  void setSender(std::string name, double nominalBitCycles) {
    senderName_ = std::move(name);
    nominalBitCycles_ = nominalBitCycles;
  }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  void receive(const SerialChar& c);
  void runStateChanged();
  void updateRequest();

  Scheduler& sched_;
  Nvic& nvic_;
  EventBus& events_;
  ClockTree& clocks_;
  unsigned clockIndex_;
  unsigned irq_;
  bool clockRunning_;
  bool running_ = false;
  Cycles runningSince_ = 0;

  ByteFifo<kFifoDepth> fifo_;
  std::uint8_t errors_ = 0;
  std::uint8_t mask_ = 0;
  std::uint8_t statusAux_ = 0;
  std::uint8_t shifterAux_ = 0;
  std::uint8_t period_ = 0;
  std::uint64_t overruns_ = 0;
  std::string senderName_ = "the sender";
  double nominalBitCycles_ = 0;
};

}  // namespace tw::board
