#include "tw/board/periph_clocks.h"

#include "regmap.h"

namespace tw::board {

namespace {
constexpr std::uint32_t kDividerRegs[ClockTree::kDividers] = {
    CYREG_CLKDIST_DCFG0_CFG0, CYREG_CLKDIST_DCFG1_CFG0, CYREG_CLKDIST_DCFG2_CFG0};

constexpr SharedRegister kActiveEnables{CYREG_PM_ACT_CFG2, "CYREG_PM_ACT_CFG2",
                                        "Clock_1 and the clocks of both serial ports"};
constexpr SharedRegister kStandbyEnables{CYREG_PM_STBY_CFG2, "CYREG_PM_STBY_CFG2",
                                         "Clock_1 and the clocks of both serial ports"};
}  // namespace

ClockTree::ClockTree(const SharedRegisterWatch& shared)
    : ByteRegisterDevice({CYREG_CLKDIST_DCFG0_CFG0, CYREG_CLKDIST_DCFG0_CFG0 + 1, CYREG_CLKDIST_DCFG1_CFG0,
                          CYREG_CLKDIST_DCFG1_CFG0 + 1, CYREG_CLKDIST_DCFG2_CFG0,
                          CYREG_CLKDIST_DCFG2_CFG0 + 1, CYREG_PM_ACT_CFG2, CYREG_PM_STBY_CFG2,
                          CYREG_CLKDIST_MSTR0}),
      shared_(shared) {}

std::vector<SharedRegister> ClockTree::sharedRegisters() { return {kActiveEnables, kStandbyEnables}; }

void ClockTree::onRunChange(unsigned index, std::function<void(bool)> fn) {
  listeners_.emplace_back(index, std::move(fn));
}

std::uint8_t ClockTree::readByte(std::uint32_t addr) {
  for (unsigned i = 0; i < kDividers; ++i) {
    if (addr == kDividerRegs[i]) {
      return static_cast<std::uint8_t>(dividers_[i]);
    }
    if (addr == kDividerRegs[i] + 1) {
      return static_cast<std::uint8_t>(dividers_[i] >> 8);
    }
  }
  switch (addr) {
    case CYREG_PM_ACT_CFG2:
      shared_.read(kActiveEnables, active_);
      return active_;
    case CYREG_PM_STBY_CFG2:
      shared_.read(kStandbyEnables, standby_);
      return standby_;
    case CYREG_CLKDIST_MSTR0:
      return master_;
    default:
      return 0;
  }
}

void ClockTree::writeByte(std::uint32_t addr, std::uint8_t value) {
  for (unsigned i = 0; i < kDividers; ++i) {
    if (addr == kDividerRegs[i]) {
      dividers_[i] = static_cast<std::uint16_t>((dividers_[i] & 0xFF00U) | value);
      return;
    }
    if (addr == kDividerRegs[i] + 1) {
      dividers_[i] = static_cast<std::uint16_t>((dividers_[i] & 0x00FFU) | (unsigned{value} << 8));
      return;
    }
  }
  switch (addr) {
    case CYREG_PM_ACT_CFG2: {
      shared_.written(kActiveEnables, value);
      const auto changed = static_cast<std::uint8_t>(active_ ^ value);
      active_ = value;
      for (auto& [index, fn] : listeners_) {
        if (((changed >> index) & 1U) != 0) {
          fn(running(index));
        }
      }
      return;
    }
    case CYREG_PM_STBY_CFG2:
      shared_.written(kStandbyEnables, value);
      standby_ = value;
      return;
    case CYREG_CLKDIST_MSTR0:
      master_ = value;
      return;
    default:
      return;
  }
}

Pll::Pll(Scheduler& sched, const PllConfig& config)
    : ByteRegisterDevice({CYREG_FASTCLK_PLL_CFG0, CYREG_FASTCLK_PLL_SR}), sched_(sched), config_(config) {}

Pll::~Pll() { sched_.cancel(lockEvent_); }

std::uint8_t Pll::readByte(std::uint32_t addr) {
  if (addr == CYREG_FASTCLK_PLL_CFG0) {
    return cfg_;
  }
  if (!locked_) {
    return 0;
  }
  if (config_.lockFlickers) {
    const bool low = flickerLow_;
    flickerLow_ = !flickerLow_;
    return low ? 0 : CY_PLL_SR_LOCK;
  }
  return CY_PLL_SR_LOCK;
}

void Pll::writeByte(std::uint32_t addr, std::uint8_t value) {
  if (addr != CYREG_FASTCLK_PLL_CFG0) {
    return;  // the lock status is read only
  }
  const bool was = enabled();
  cfg_ = value;
  if (enabled() == was) {
    return;
  }
  sched_.cancel(lockEvent_);
  lockEvent_ = 0;
  locked_ = false;
  flickerLow_ = false;
  if (enabled() && !config_.neverLocks) {
    lockEvent_ = sched_.after(config_.lockDelay, [this] {
      lockEvent_ = 0;
      locked_ = true;
    });
  }
}

}  // namespace tw::board
