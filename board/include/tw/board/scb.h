// The system control block (0xE000ED00: CPUID, ICSR, VTOR, AIRCR, SCR, CCR,
// the system handler priorities and state, the fault status and address
// registers) and the SysTick timer (0xE000E010), as ARMv7-M defines them.
// The exception state behind them is the interrupt controller's (nvic.h).
#pragma once

#include <cstdint>
#include <optional>

#include "tw/board/nvic.h"
#include "tw/board/periph_registers.h"
#include "tw/board/scheduler.h"

namespace tw::board {

// Fault status bits (CFSR: MMFSR in bits 7:0, BFSR 15:8, UFSR 31:16; HFSR).
namespace fsr {
inline constexpr std::uint32_t kIaccViol = 1U << 0;
inline constexpr std::uint32_t kDaccViol = 1U << 1;
inline constexpr std::uint32_t kMmarValid = 1U << 7;
inline constexpr std::uint32_t kIBusErr = 1U << 8;
inline constexpr std::uint32_t kPreciseErr = 1U << 9;
inline constexpr std::uint32_t kBfarValid = 1U << 15;
inline constexpr std::uint32_t kUndefInstr = 1U << 16;
inline constexpr std::uint32_t kInvState = 1U << 17;
inline constexpr std::uint32_t kInvPc = 1U << 18;
inline constexpr std::uint32_t kVectTbl = 1U << 1;  // HFSR
inline constexpr std::uint32_t kForced = 1U << 30;  // HFSR
}  // namespace fsr

class SystemControl final : public RegisterFile {
 public:
  explicit SystemControl(Nvic& nvic);

  // Core side: a fault sets its status bits and, with MMARVALID or
  // BFARVALID among them, the address register; an escalation to the hard
  // fault sets HFSR.FORCED.
  void recordFault(std::uint32_t cfsrBits, std::uint32_t address);
  void recordHardFault(std::uint32_t hfsrBits) { hfsr_ |= hfsrBits; }
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  std::uint32_t icsr() const;
  void writeIcsr(std::uint32_t v);
  std::uint32_t shpr(unsigned first) const;
  void writeShpr(unsigned first, std::uint32_t v);
  std::uint32_t shcsr() const;
  void writeShcsr(std::uint32_t v);

  Nvic& nvic_;
  std::uint32_t scr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t mmfar_ = 0;
  std::uint32_t bfar_ = 0;
};

// The 24-bit down counter on the core clock (the bus clock here: there is
// no external reference). It keeps no per-cycle state: the count is worked
// out from the time it was last set, and the scheduler fires only at the
// moment it reaches 0 with an interrupt to raise or a COUNTFLAG to set.
class SysTick final : public RegisterFile {
 public:
  SysTick(Scheduler& sched, Nvic& nvic);
  ~SysTick() override;
  SysTick(const SysTick&) = delete;
  SysTick& operator=(const SysTick&) = delete;

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  std::uint32_t csr();
  std::uint32_t csrValue() const;  // what csr() reads, without clearing COUNTFLAG
  void writeCsr(std::uint32_t v);
  std::uint32_t current() const;
  // Restarts the reckoning from now with the count `value`.
  void rebase(std::uint32_t value);
  void reschedule();
  void reachedZero();

  Scheduler& sched_;
  Nvic& nvic_;
  bool enabled_ = false;
  bool tickInt_ = false;
  bool countFlag_ = false;
  std::uint32_t reload_ = 0;
  Cycles base_ = 0;
  std::uint32_t baseValue_ = 0;
  std::optional<Scheduler::EventId> event_;
};

}  // namespace tw::board
