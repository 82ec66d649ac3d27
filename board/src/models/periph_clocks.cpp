/*
 * Models the clock dividers, their enable registers, the master clock select and the PLL behind
 * it. Register writes change the state at once, and devices registered through onRunChange hear
 * when the enable bit of their divider flips. The PLL locks by a scheduled event and tells the
 * clock tree of each change of lock. The tree joins that with the master select to report
 * violations, such as a bus clock switched to a PLL that has not locked.
 */
#include "tw/board/periph_clocks.h"

#include <cstdio>

#include "tw/board/chip.h"
#include "tw/board/hex.h"

namespace tw::board {

namespace {
constexpr std::uint8_t low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// "NAME (0xADDRESS)", as a violation names a register.
std::string named(const char* name, std::uint32_t addr) { return std::string(name) + " (" + hex(addr) + ")"; }

// One constant serves both the register's declaration and the calls to the watch, so name and
// address cannot drift apart.
constexpr SharedRegister kActiveShared{chip::kActiveEnables, "CYREG_PM_ACT_CFG2",
                                       "Clock_1 and the clocks of both serial ports"};
constexpr SharedRegister kStandbyShared{chip::kStandbyEnables, "CYREG_PM_STBY_CFG2",
                                        "Clock_1 and the clocks of both serial ports"};

// One bit per divider, in either power mode.
const std::vector<Field> kEnableBits = {
    {"CLOCK_1", chip::clockEnableBit(chip::kClock1), "Clock_1 runs (it drives no block of this board)"},
    {"HOST_CLOCK", chip::clockEnableBit(chip::kHostClock), "the host port's clock runs"},
    {"RADIO_CLOCK", chip::clockEnableBit(chip::kRadioClock), "the radio port's clock runs"},
};
}  // namespace

// The register callbacks and the lock listener capture this, so the object must stay where it was
// built for as long as they can be called.
ClockTree::ClockTree(Scheduler& sched, EventBus& events, Pll& pll, const SharedRegisterWatch& shared)
    : RegisterFile("clock distribution",
                   {chip::kDividerWindow, chip::kPowerModeWindow, chip::kMasterClockWindow}),
      sched_(sched),
      events_(events),
      pll_(pll),
      shared_(shared) {
  // index selects both the register's address and its slot in dividers_, so the two cannot be
  // mismatched.
  const auto divider = [this](std::string_view name, unsigned index, std::string_view what) {
    return Register{name,
                    chip::clockDivider(index),
                    2,
                    Access::ReadWrite,
                    [this, index] { return std::uint32_t{dividers_[index]}; },
                    [this, index](std::uint32_t v) { dividers_[index] = static_cast<std::uint16_t>(v); }}
        .about(what, {{"DIVIDER", 0xFFFFU, "a tick of the clock lasts DIVIDER + 1 bus clock cycles"}});
  };
  describe({"CLKDIST",
            "clock distribution: the three digital clock dividers, their enables, the master clock",
            {}});
  declare({
      divider("CYREG_CLKDIST_DCFG0_CFG0", 0, "divider of Clock_1, which drives no block of this board"),
      divider("CYREG_CLKDIST_DCFG1_CFG0", 1, "divider of the host port's clock"),
      divider("CYREG_CLKDIST_DCFG2_CFG0", 2, "divider of the radio port's clock"),
      Register{kActiveShared.name, kActiveShared.addr, 1, Access::ReadWrite,
               [this] {
                 // The watch is told of a real read only. The separate peek callback below returns
                 // the same byte without it, so inspecting the register leaves no trace.
                 shared_.read(kActiveShared, active_);
                 return std::uint32_t{active_};
               },
               [this](std::uint32_t v) { setActiveEnables(low(v)); },
               [this] { return std::uint32_t{active_}; }}
          .about("clock enables in the active power mode, one bit per divider", kEnableBits),
      Register{kStandbyShared.name, kStandbyShared.addr, 1, Access::ReadWrite,
               [this] {
                 shared_.read(kStandbyShared, standby_);
                 return std::uint32_t{standby_};
               },
               [this](std::uint32_t v) {
                 // The standby enables only inform the watch and are stored; no run listener is
                 // called, since running state follows the active enables.
                 shared_.written(kStandbyShared, low(v));
                 standby_ = low(v);
               },
               [this] { return std::uint32_t{standby_}; }}
          .about("clock enables in the standby power mode: kept, nothing sleeps", kEnableBits),
      Register{"CYREG_CLKDIST_MSTR0", chip::kMasterClock, 1, Access::ReadWrite, [this] { return master_; },
               [this](std::uint32_t v) { selectMaster(low(v)); }}
          .about("master clock select",
                 {{"PLL", chip::kMasterClockPll,
                   "the bus clock comes from the PLL (clear: the internal oscillator)"}}),
  });
  pll.onLockChange([this](bool locked) { pllLockChanged(locked); });
}

std::vector<SharedRegister> ClockTree::sharedRegisters() { return {kActiveShared, kStandbyShared}; }

// fn is called on later changes only, not with the present state. A caller that needs the state at
// the start must ask running() itself, as RadioRx does.
void ClockTree::onRunChange(unsigned index, std::function<void(bool)> fn) {
  listeners_.emplace_back(index, std::move(fn));
}

void ClockTree::setActiveEnables(std::uint8_t value) {
  shared_.written(kActiveShared, value);
  // Only the bits that differ matter: going from 0x02 to 0x06 gives 0x04, so just the listeners of
  // index 2 are called. Writing the same value again calls nobody.
  const auto changed = static_cast<std::uint8_t>(active_ ^ value);
  // Stored before the listeners run, so that running() and whatever they look up see the new
  // enables.
  active_ = value;
  for (auto& [index, fn] : listeners_) {
    if (((changed >> index) & 1U) != 0) {
      fn(running(index));
    }
  }
}

bool ClockTree::busOnPll() const { return (master_ & chip::kMasterClockPll) != 0 && pll_.locked(); }

// usedReported_ marks the present situation as reported; selectMaster and pllLockChanged clear it
// when the situation changes. The text blames the select register first, and the missing lock only
// if the PLL is selected.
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
  // Only a change of the PLL bit opens the way for a new report; rewriting other bits does not
  // repeat the old one.
  if (pll != wasPll) {
    usedReported_ = false;
  }
  // Complains at the moment of switching only. If the lock is lost later, pllLockChanged reports
  // it.
  if (pll && !wasPll && !pll_.locked()) {
    violation(named("CYREG_CLKDIST_MSTR0", chip::kMasterClock) +
              " switched the bus clock to the PLL before it locked");
  }
}

// Gaining the lock clears the mark as well, so a later loss is reported afresh. The configuration
// register is named because the lock is lost only when configure changes the enable bit.
void ClockTree::pllLockChanged(bool locked) {
  usedReported_ = false;
  if (!locked && (master_ & chip::kMasterClockPll) != 0) {
    violation(named("CYREG_FASTCLK_PLL_CFG0", chip::kPllConfig) +
              " stopped the PLL while it drives the bus clock");
  }
}

void ClockTree::violation(std::string what) { events_.emit(violationEvent(sched_.now(), std::move(what))); }

Pll::Pll(Scheduler& sched, const PllConfig& config)
    : RegisterFile("PLL", {chip::kPllWindow}), sched_(sched), config_(config) {
  describe({"PLL", "the PLL that makes the 24 MHz bus clock", {}});
  declare({
      Register{"CYREG_FASTCLK_PLL_CFG0", chip::kPllConfig, 1, Access::ReadWrite, [this] { return cfg_; },
               [this](std::uint32_t v) { configure(low(v)); }}
          .about("PLL configuration",
                 {{"ENABLE", chip::kPllEnable, "the PLL runs; it locks some time later"}}),
      Register{"CYREG_FASTCLK_PLL_SR",
               chip::kPllStatus,
               1,
               Access::ReadOnly,
               [this] { return sampleLock(); },
               {},
               [this] { return peekLock(); }}
          .about("PLL status", {{"LOCKED", chip::kPllLocked, "the PLL has locked"}}),
  });
}

// A lock event still waiting holds this object's address and must not run after it is gone.
Pll::~Pll() { sched_.cancel(lockEvent_); }

// Gives what the next sampleLock would return, without advancing the flicker.
std::uint8_t Pll::peekLock() const {
  if (!locked_) {
    return 0;
  }
  return config_.lockFlickers && flickerLow_ ? 0 : chip::kPllLocked;
}

// With lockFlickers set, reads alternate once the PLL has locked: the first returns LOCKED, the
// second 0, the third LOCKED. Software that expects the bit to stay set after one good read is put
// to the test.
std::uint8_t Pll::sampleLock() {
  if (!locked_) {
    return 0;
  }
  if (config_.lockFlickers) {
    const bool low = flickerLow_;
    flickerLow_ = !flickerLow_;
    return low ? 0 : chip::kPllLocked;
  }
  return chip::kPllLocked;
}

void Pll::configure(std::uint8_t value) {
  const bool was = enabled();
  cfg_ = value;
  // A write that leaves the enable bit alone neither drops the lock nor restarts the delay.
  if (enabled() == was) {
    return;
  }
  // The old event goes first: after a quick off and on it would otherwise lock the PLL too early,
  // counted from the first start.
  sched_.cancel(lockEvent_);
  lockEvent_ = 0;
  flickerLow_ = false;
  setLocked(false);
  // With neverLocks no event is scheduled, so an enabled PLL stays unlocked for good.
  if (enabled() && !config_.neverLocks) {
    lockEvent_ = sched_.after(config_.lockDelay, [this] {
      // The event has fired, so its id is forgotten before the listener runs and nothing tries to
      // cancel it later.
      lockEvent_ = 0;
      setLocked(true);
    });
  }
}

void Pll::setLocked(bool locked) {
  if (locked == locked_) {
    return;
  }
  // Stored before the listener is called, so that a listener asking locked() gets the new state.
  // Calls without a change return above and stay silent.
  locked_ = locked;
  if (lockListener_) {
    lockListener_(locked);
  }
}

}  // namespace tw::board
