/*
 * Models the clock dividers, the clock enables and the choice of bus clock, together with the PLL
 * that can drive it. A write that turns the PLL on schedules a lock event; when the lock state
 * changes, `Pll` tells `ClockTree` through a listener. Writes to the active enables are passed on
 * to the listeners of the clocks they switch. Firmware that selects the PLL too early, or stops it
 * while in use, does not fail here: a violation event goes out and the new register value still
 * holds.
 */
#include "tw/board/periph_clocks.h"

#include <cstdio>

#include "tw/board/chip.h"

namespace tw::board {

namespace {
// The position here is also the index into `dividers_`, so the order of the two must agree.
constexpr std::uint32_t kDividerRegs[ClockTree::kDividers] = {chip::clockDivider(chip::kClock1),
                                                              chip::clockDivider(chip::kHostClock),
                                                              chip::clockDivider(chip::kRadioClock)};

// "NAME (0xADDRESS)", as a violation names a register.
std::string named(const char* name, std::uint32_t addr) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s (0x%08X)", name, addr);
  return buf;
}

std::string hexByte(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

constexpr SharedRegister kActiveEnables{chip::kActiveEnables, "CYREG_PM_ACT_CFG2",
                                        "Clock_1 and the clocks of both serial ports"};
constexpr SharedRegister kStandbyEnables{chip::kStandbyEnables, "CYREG_PM_STBY_CFG2",
                                         "Clock_1 and the clocks of both serial ports"};
}  // namespace

ClockTree::ClockTree(Scheduler& sched, EventBus& events, Pll& pll, const SharedRegisterWatch& shared)
    : ByteRegisterDevice({chip::clockDivider(chip::kClock1), chip::clockDivider(chip::kClock1) + 1,
                          chip::clockDivider(chip::kHostClock), chip::clockDivider(chip::kHostClock) + 1,
                          chip::clockDivider(chip::kRadioClock), chip::clockDivider(chip::kRadioClock) + 1,
                          chip::kActiveEnables, chip::kStandbyEnables, chip::kMasterClock}),
      sched_(sched),
      events_(events),
      pll_(pll),
      shared_(shared) {
  // The callback holds `this`, so the tree must stay at its address for as long as the PLL can
  // report lock changes.
  pll.onLockChange([this](bool locked) { pllLockChanged(locked); });
}

std::vector<SharedRegister> ClockTree::sharedRegisters() { return {kActiveEnables, kStandbyEnables}; }

// `index` is the clock's bit in the active enables. Registering does not call `fn`; it first hears
// of a clock when its bit changes.
void ClockTree::onRunChange(unsigned index, std::function<void(bool)> fn) {
  listeners_.emplace_back(index, std::move(fn));
}

// Each divider spans two addresses, low byte first: 0x0102 reads as 0x02 and then 0x01.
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
    case chip::kActiveEnables:
      shared_.read(kActiveEnables, active_);
      return active_;
    case chip::kStandbyEnables:
      shared_.read(kStandbyEnables, standby_);
      return standby_;
    case chip::kMasterClock:
      return master_;
    default:
      return 0;
  }
}

void ClockTree::writeByte(std::uint32_t addr, std::uint8_t value) {
  for (unsigned i = 0; i < kDividers; ++i) {
    if (addr == kDividerRegs[i]) {
      // Replaces one half and keeps the other, so between two byte writes the divider holds a mix:
      // 0x1234 becomes 0x12CD after a low byte of 0xCD.
      dividers_[i] = static_cast<std::uint16_t>((dividers_[i] & 0xFF00U) | value);
      return;
    }
    if (addr == kDividerRegs[i] + 1) {
      dividers_[i] = static_cast<std::uint16_t>((dividers_[i] & 0x00FFU) | (unsigned{value} << 8));
      return;
    }
  }
  switch (addr) {
    case chip::kActiveEnables: {
      shared_.written(kActiveEnables, value);
      // The old value must be compared before it is overwritten. Going from 0x05 to 0x06 gives
      // 0x03, so only listeners for bits 0 and 1 are called.
      const auto changed = static_cast<std::uint8_t>(active_ ^ value);
      active_ = value;
      for (auto& [index, fn] : listeners_) {
        if (((changed >> index) & 1U) != 0) {
          fn(running(index));
        }
      }
      return;
    }
    case chip::kStandbyEnables:
      shared_.written(kStandbyEnables, value);
      standby_ = value;
      return;
    case chip::kMasterClock:
      selectMaster(value);
      return;
    default:
      return;
  }
}

// Selecting the PLL is not enough; it must have locked as well.
bool ClockTree::busOnPll() const { return (master_ & chip::kMasterClockPll) != 0 && pll_.locked(); }

// Meant for when `busOnPll()` is false: if the PLL is selected, the text takes a missing lock as
// the reason. It sets `usedReported_` but does not test it, so holding back repeats is up to the
// caller.
void ClockTree::reportBusClock(std::string_view what, std::string_view line) {
  usedReported_ = true;
  const std::string why =
      (master_ & chip::kMasterClockPll) == 0
          ? named("CYREG_CLKDIST_MSTR0", chip::kMasterClock) + " holds " + hexByte(master_) + ", not the PLL"
          : "the PLL it selects has not locked";
  violation(std::string(what) + " " + std::string(line) +
            " timed by a bus clock that is not the 24 MHz PLL: " + why);
}

void ClockTree::selectMaster(std::uint8_t value) {
  const bool wasPll = (master_ & chip::kMasterClockPll) != 0;
  master_ = value;
  const bool pll = (master_ & chip::kMasterClockPll) != 0;
  // Only a change of the PLL bit allows a new report; rewriting the same selection does not.
  if (pll != wasPll) {
    usedReported_ = false;
  }
  if (pll && !wasPll && !pll_.locked()) {
    violation(named("CYREG_CLKDIST_MSTR0", chip::kMasterClock) +
              " switched the bus clock to the PLL before it locked");
  }
}

// Any lock change opens the way for a fresh report, since the reason given earlier may no longer
// hold.
void ClockTree::pllLockChanged(bool locked) {
  usedReported_ = false;
  if (!locked && (master_ & chip::kMasterClockPll) != 0) {
    violation(named("CYREG_FASTCLK_PLL_CFG0", chip::kPllConfig) +
              " stopped the PLL while it drives the bus clock");
  }
}

void ClockTree::violation(std::string what) { events_.emit(violationEvent(sched_.now(), std::move(what))); }

Pll::Pll(Scheduler& sched, const PllConfig& config)
    : ByteRegisterDevice({chip::kPllConfig, chip::kPllStatus}), sched_(sched), config_(config) {}

// The pending lock event captures `this`, so it must not outlive the PLL.
Pll::~Pll() { sched_.cancel(lockEvent_); }

std::uint8_t Pll::readByte(std::uint32_t addr) {
  if (addr == chip::kPllConfig) {
    return cfg_;
  }
  if (!locked_) {
    return 0;
  }
  // Once locked, reads alternate between locked and not locked, starting with locked. Each status
  // read thus changes state, but `locked_` itself stays true, so no listener hears of it.
  if (config_.lockFlickers) {
    const bool low = flickerLow_;
    flickerLow_ = !flickerLow_;
    return low ? 0 : chip::kPllLocked;
  }
  return chip::kPllLocked;
}

void Pll::writeByte(std::uint32_t addr, std::uint8_t value) {
  if (addr != chip::kPllConfig) {
    return;  // the lock status is read only
  }
  const bool was = enabled();
  cfg_ = value;
  // Only switching the PLL on or off restarts locking; other changes to the configuration leave a
  // lock, or a wait for one, as it is.
  if (enabled() == was) {
    return;
  }
  // Without this, a PLL switched off during its lock delay would still lock when the old event
  // fired.
  sched_.cancel(lockEvent_);
  lockEvent_ = 0;
  flickerLow_ = false;
  setLocked(false);
  // With `neverLocks` set no event is scheduled, so the status keeps reading 0.
  if (enabled() && !config_.neverLocks) {
    lockEvent_ = sched_.after(config_.lockDelay, [this] {
      lockEvent_ = 0;
      setLocked(true);
    });
  }
}

void Pll::setLocked(bool locked) {
  if (locked == locked_) {
    return;
  }
  // Stored before the listener runs, so code that asks for the lock state from within it sees the
  // new one.
  locked_ = locked;
  if (lockListener_) {
    lockListener_(locked);
  }
}

}  // namespace tw::board
