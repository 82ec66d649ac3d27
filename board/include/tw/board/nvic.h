// Interrupt controller model (enable, pending, 3-bit priorities, active,
// nesting, level and pulse requests) and the system control space registers
// the firmware uses (vector table offset) or the emulated core's SVCall needs
// (its priority in SHPR2).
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
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kSvCall = 11;

class Nvic final : public RegisterFile {
 public:
  // Its registers on the bus: the system control space at 0xE000E000.
  Nvic();

  // Device side. A level request keeps the interrupt pending while it is
  // asserted and the interrupt is not active; a pulse makes it pending once.
  void setLine(unsigned irq, bool asserted);
  void pulse(unsigned irq);

  // Core side. The most urgent exception that may pre-empt now, given the
  // global mask; exception numbers (16 + irq for interrupts).
  std::optional<unsigned> nextToTake(bool primask) const {
    // Asked at every bus access: nothing to take stays inline.
    if (!hardFaultPending_ && (primask || (effectivePending() & enabled_) == 0)) {
      return std::nullopt;
    }
    return choose(primask);
  }
  void enter(unsigned exception);
  void exit(unsigned exception);
  // Raises a fault exception (not maskable by PRIMASK).
  void raiseHardFault() { hardFaultPending_ = true; }
  // SVCall is taken by the core at its svc instruction, never pended here:
  // it enters and exits like the others.

  // Priority of what runs now: 256 for the thread, lower is more urgent.
  int runningPriority() const;
  // Priority of an exception the core may take: -1 for the hard fault, the
  // SHPR2 field for SVCall, the priority byte for an interrupt.
  int priorityOf(unsigned exception) const { return exceptionPriority(exception, priority_); }
  unsigned depth() const { return static_cast<unsigned>(activeStack_.size()); }
  std::uint32_t vtor() const { return vtor_; }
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

 private:
  std::uint32_t effectivePending() const { return pending_ | (lines_ & ~active_); }
  std::optional<unsigned> choose(bool primask) const;
  int exceptionPriority(unsigned exception, const std::array<std::uint8_t, kNumIrqs>& pri) const;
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
  bool hardFaultPending_ = false;
  bool hardFaultActive_ = false;
  std::uint8_t svCallPriority_ = 0;  // SHPR2 bits 31:24, 0 after reset
  std::array<std::uint8_t, kNumIrqs> priority_{};
  std::uint32_t vtor_ = 0;
  std::vector<unsigned> activeStack_;
  std::function<void(std::uint32_t, std::uint32_t)> watch_;
  std::uint32_t shownRequested_ = 0;
  std::uint32_t shownActive_ = 0;
};

}  // namespace tw::board
