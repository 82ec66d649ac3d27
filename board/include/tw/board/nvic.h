// Interrupt controller model: the exception state of the core (enable,
// pending, 3-bit priorities, active, nesting, level and pulse requests, the
// system exceptions and their priorities, priority grouping) and the
// interrupt controller's own registers. The system control block's
// registers (scb.h) read and change the rest of this state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tw/board/chip.h"
#include "tw/board/periph_registers.h"

namespace tw::board {

inline constexpr unsigned kNumIrqs = chip::kIrqCount;
inline constexpr unsigned kIrqBase = chip::kFirstIrqVector;  // exception number of interrupt 0
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kMemManage = 4;
inline constexpr unsigned kBusFault = 5;
inline constexpr unsigned kUsageFault = 6;
inline constexpr unsigned kSvCall = 11;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTick = 15;

// The implemented bits of every priority field.
inline constexpr auto kPriorityMask = static_cast<std::uint8_t>(0xFFU << chip::kPriorityShift);
// The bits of the vector table offset that are kept: the table is 128-byte aligned.
inline constexpr std::uint32_t kVtorMask = 0xFFFFFF80U;

class Nvic final : public RegisterFile {
 public:
  // Its registers on the bus: the interrupt controller's, in the system
  // control space at 0xE000E000 around SysTick and the system control block,
  // which have models of their own.
  Nvic();

  // Device side. A level request keeps the interrupt pending while it is
  // asserted and the interrupt is not active; a pulse makes it pending once.
  void setLine(unsigned irq, bool asserted);
  void pulse(unsigned irq);

  // Core side. The most urgent exception that may pre-empt now, given the
  // global mask; exception numbers (16 + irq for interrupts).
  std::optional<unsigned> nextToTake(bool primask) const {
    if (!mayTake(primask)) {
      return std::nullopt;
    }
    return choose(primask);
  }
  // False where nextToTake is sure to find nothing: asked at every bus
  // access, so it stays inline.
  bool mayTake(bool primask) const {
    return sysPending_ != 0 || (!primask && (effectivePending() & enabled_) != 0);
  }
  void enter(unsigned exception);
  void exit(unsigned exception);
  // Raises a fault exception (not maskable by PRIMASK).
  void raiseHardFault() { pendSystem(kHardFault); }
  // System exceptions (2 to 15) pended and cleared by the core or by the
  // system control block. SVCall is taken by the core at its svc
  // instruction, never pended here: it enters and exits like the others.
  void pendSystem(unsigned exception);
  void clearSystem(unsigned exception);
  bool systemPending(unsigned exception) const { return ((sysPending_ >> exception) & 1U) != 0; }
  bool systemActive(unsigned exception) const { return ((sysActive_ >> exception) & 1U) != 0; }

  // Group priority of what runs now: 256 for the thread, lower is more
  // urgent.
  int runningPriority() const;
  // ... raised to 0 by PRIMASK.
  int executionPriority(bool primask) const;
  // Priority of an exception: -2 for NMI, -1 for the hard fault, the SHPR
  // byte for the other system exceptions, the priority byte for an
  // interrupt.
  int priorityOf(unsigned exception) const;
  // The part of a priority that decides pre-emption, as AIRCR.PRIGROUP
  // splits it; the rest only orders pending exceptions.
  int groupPriority(int priority) const {
    return priority < 0 ? priority : priority & ~((2 << priGroup_) - 1) & 0xFF;
  }
  unsigned priGroup() const { return priGroup_; }
  void setPriGroup(unsigned group) { priGroup_ = group & 7U; }
  // SHPR bytes of exceptions 4 to 15; those without a configurable priority
  // read as 0 and ignore writes.
  std::uint8_t systemPriorityByte(unsigned exception) const;
  void setSystemPriorityByte(unsigned exception, std::uint8_t value);
  // SHCSR's enables of the memory management, bus and usage faults: a
  // disabled one escalates to the hard fault.
  bool faultEnabled(unsigned exception) const { return ((faultEnables_ >> exception) & 1U) != 0; }
  void setFaultEnabled(unsigned exception, bool on);

  // What ICSR shows: the exception running, the most urgent pending one
  // (whether or not it may pre-empt now), whether an interrupt is pending
  // and whether the running exception is the only one active.
  unsigned vectActive() const { return activeStack_.empty() ? 0 : activeStack_.back(); }
  unsigned vectPending() const;
  bool isrPending() const { return effectivePending() != 0; }
  bool retToBase() const { return activeStack_.size() == 1; }

  unsigned depth() const { return static_cast<unsigned>(activeStack_.size()); }
  std::uint32_t vtor() const { return vtor_; }
  void setVtor(std::uint32_t value);
  bool enabled(unsigned irq) const { return (enabled_ >> irq) & 1U; }
  bool pending(unsigned irq) const { return (effectivePending() >> irq) & 1U; }
  bool active(unsigned irq) const { return (active_ >> irq) & 1U; }
  std::uint8_t priorityByte(unsigned irq) const { return priority_[irq]; }
  // Requests (asserted lines and latched ones) and active handlers, one bit
  // per interrupt.
  std::uint32_t requested() const { return lines_ | pending_; }
  std::uint32_t activeMask() const { return active_; }
  // Called after each change of `requested()` or `activeMask()`, for traces.
  void watch(std::function<void(std::uint32_t requested, std::uint32_t active)> fn) {
    watch_ = std::move(fn);
    notify();
  }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  std::uint32_t effectivePending() const { return pending_ | (lines_ & ~active_); }
  // What may pre-empt, once something is pending.
  std::optional<unsigned> choose(bool primask) const;
  // The most urgent pending exception, by priority, then number.
  std::optional<unsigned> mostUrgent(bool enabledOnly) const;
  void notify() {
    if (watch_ && (requested() != shownRequested_ || active_ != shownActive_)) {
      shownRequested_ = requested();
      shownActive_ = active_;
      watch_(shownRequested_, shownActive_);
    }
  }

  std::uint32_t enabled_ = 0;
  std::uint32_t pending_ = 0;  // latched requests (pulses, software)
  std::uint32_t lines_ = 0;    // asserted level requests
  std::uint32_t active_ = 0;
  // System exceptions by number, one bit each.
  std::uint32_t sysPending_ = 0;
  std::uint32_t sysActive_ = 0;
  std::uint32_t faultEnables_ = 0;
  std::array<std::uint8_t, 12> sysPriority_{};  // exceptions 4 to 15, 0 after reset
  unsigned priGroup_ = 0;
  std::array<std::uint8_t, kNumIrqs> priority_{};
  std::uint32_t vtor_ = 0;
  std::vector<unsigned> activeStack_;
  std::function<void(std::uint32_t, std::uint32_t)> watch_;
  std::uint32_t shownRequested_ = 0;
  std::uint32_t shownActive_ = 0;
};

}  // namespace tw::board
