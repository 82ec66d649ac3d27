// Clock dividers with their power-mode enables, the master clock select,
// and the PLL whose lock bit start-up samples.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/board/events.h"
#include "tw/board/periph_registers.h"
#include "tw/board/scheduler.h"

namespace tw::board {

struct PllConfig {
  Cycles lockDelay = 0;
  bool neverLocks = false;
  bool lockFlickers = false;
};

class Pll final : public RegisterFile {
 public:
  Pll(Scheduler& sched, const PllConfig& config);
  ~Pll() override;
  Pll(const Pll&) = delete;
  Pll& operator=(const Pll&) = delete;

  bool enabled() const { return (cfg_ & chip::kPllEnable) != 0; }
  bool locked() const { return locked_; }
  // Called with the new state each time the lock is gained or lost.
  void onLockChange(std::function<void(bool locked)> fn) { lockListener_ = std::move(fn); }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  // The lock bit as a read samples it.
  std::uint8_t sampleLock();
  std::uint8_t peekLock() const;  // what the next sample reads
  void configure(std::uint8_t value);
  void setLocked(bool locked);

  Scheduler& sched_;
  PllConfig config_;
  std::uint8_t cfg_ = 0;
  bool locked_ = false;
  bool flickerLow_ = false;  // the next lock sample of a flickering PLL reads 0
  Scheduler::EventId lockEvent_ = 0;
  std::function<void(bool)> lockListener_;
};

class ClockTree final : public RegisterFile {
 public:
  static constexpr unsigned kDividers = chip::kClockDividers;

  ClockTree(Scheduler& sched, EventBus& events, Pll& pll, const SharedRegisterWatch& shared);

  // The power-mode enable registers, which hold a bit of every divider.
  static std::vector<SharedRegister> sharedRegisters();

  // Divide value minus one of divider `index`, as last written.
  std::uint16_t divider(unsigned index) const { return dividers_.at(index); }
  // Bus cycles per tick of divider `index`.
  Cycles tickCycles(unsigned index) const { return Cycles{divider(index)} + 1; }
  // Whether divider `index` runs in the active power mode.
  bool running(unsigned index) const { return ((active_ >> index) & 1U) != 0; }
  std::uint8_t activeEnables() const { return active_; }
  std::uint8_t standbyEnables() const { return standby_; }
  // Whether the bus clock comes from the locked PLL: the board's time runs
  // at 24 MHz and every divider and bit rate assumes it.
  bool busOnPll() const;
  // A serial line's block sends or takes a character (`what` and `line` say
  // which), timed by the bus clock. With the bus clock elsewhere that is a
  // violation, reported once for each change of the clock source.
  void busClockUsed(std::string_view what, std::string_view line) {
    if (!busOnPll() && !usedReported_) {
      reportBusClock(what, line);
    }
  }

  // Called with the new state each time divider `index` starts or stops.
  void onRunChange(unsigned index, std::function<void(bool running)> fn);

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  void setActiveEnables(std::uint8_t value);
  void reportBusClock(std::string_view what, std::string_view line);
  void selectMaster(std::uint8_t value);
  void pllLockChanged(bool locked);
  void violation(std::string what);

  Scheduler& sched_;
  EventBus& events_;
  const Pll& pll_;
  bool usedReported_ = false;
  std::array<std::uint16_t, kDividers> dividers_{};
  std::uint8_t active_ = 0;
  std::uint8_t standby_ = 0;
  std::uint8_t master_ = 0;
  std::vector<std::pair<unsigned, std::function<void(bool)>>> listeners_;
  const SharedRegisterWatch& shared_;
};

}  // namespace tw::board
