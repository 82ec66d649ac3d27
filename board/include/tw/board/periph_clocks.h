// Clock dividers with their power-mode enables, the master clock select,
// and the PLL whose lock bit start-up samples.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "tw/board/periph_registers.h"
#include "tw/board/scheduler.h"

namespace tw::board {

class ClockTree final : public ByteRegisterDevice {
 public:
  static constexpr unsigned kDividers = 3;

  explicit ClockTree(const SharedRegisterWatch& shared);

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
  std::uint8_t masterSelect() const { return master_; }

  // Called with the new state each time divider `index` starts or stops.
  void onRunChange(unsigned index, std::function<void(bool running)> fn);

 private:
  std::uint8_t readByte(std::uint32_t addr) override;
  void writeByte(std::uint32_t addr, std::uint8_t value) override;

  std::array<std::uint16_t, kDividers> dividers_{};
  std::uint8_t active_ = 0;
  std::uint8_t standby_ = 0;
  std::uint8_t master_ = 0;
  std::vector<std::pair<unsigned, std::function<void(bool)>>> listeners_;
  const SharedRegisterWatch& shared_;
};

struct PllConfig {
  Cycles lockDelay = 0;
  bool neverLocks = false;
  bool lockFlickers = false;
};

class Pll final : public ByteRegisterDevice {
 public:
  Pll(Scheduler& sched, const PllConfig& config);
  ~Pll() override;
  Pll(const Pll&) = delete;
  Pll& operator=(const Pll&) = delete;

  bool enabled() const { return (cfg_ & 0x01U) != 0; }
  bool locked() const { return locked_; }

 private:
  std::uint8_t readByte(std::uint32_t addr) override;
  void writeByte(std::uint32_t addr, std::uint8_t value) override;

  Scheduler& sched_;
  PllConfig config_;
  std::uint8_t cfg_ = 0;
  bool locked_ = false;
  bool flickerLow_ = false;  // the next lock sample of a flickering PLL reads 0
  Scheduler::EventId lockEvent_ = 0;
};

}  // namespace tw::board
