/*
 * Models the core's system control registers and its SysTick timer as register files on the bus.
 * Pending, active and priority state belongs to the Nvic: SystemControl packs it into register
 * bits on a read and turns writes into Nvic calls, keeping for itself just the sleep control and
 * fault registers. SysTick does not count tick by tick. It works the count out from a start time
 * and value, and schedules one event for the next moment the count reaches 0 if something depends
 * on it. A change to its state therefore ends in reschedule, after rebase where the count needs a
 * new start.
 */
#include "tw/board/scb.h"

#include "tw/board/chip.h"

namespace tw::board {

namespace {

// A Cortex-M3, revision r2p1.
constexpr std::uint32_t kCpuidValue = 0x412FC231U;

constexpr std::uint32_t kIcsrRetToBase = 1U << 11;
constexpr unsigned kIcsrVectPendingShift = 12;
constexpr std::uint32_t kIcsrIsrPending = 1U << 22;
constexpr std::uint32_t kIcsrPendStClr = 1U << 25;
constexpr std::uint32_t kIcsrPendStSet = 1U << 26;
constexpr std::uint32_t kIcsrPendSvClr = 1U << 27;
constexpr std::uint32_t kIcsrPendSvSet = 1U << 28;
constexpr std::uint32_t kIcsrNmiPendSet = 1U << 31;

// The key reads back with its bytes swapped, so a program that reads AIRCR and writes the same
// word back changes nothing.
constexpr std::uint32_t kVectKeyStat = 0xFA050000U;
constexpr std::uint32_t kVectKey = 0x05FAU;
constexpr unsigned kPriGroupShift = 8;

constexpr std::uint32_t kScrBits = 0x16U;  // SLEEPONEXIT, SLEEPDEEP, SEVONPEND: kept, nothing sleeps
// STKALIGN: the core always aligns the frame to 8 bytes; the traps are not
// modelled, so their enables read as off and stay off.
constexpr std::uint32_t kCcrValue = 1U << 9;

// SHCSR bit of each system exception's active, pended and enable state.
struct HandlerBits {
  unsigned exception;
  // These three are bit positions in SHCSR, with -1 where the register has no such bit. SysTick's
  // pending state, for one, shows in ICSR instead.
  int active;
  int pended;
  int enable;
};
constexpr HandlerBits kHandlerBits[] = {
    {kMemManage, 0, 13, 16}, {kBusFault, 1, 14, 17}, {kUsageFault, 3, 12, 18},
    {kSvCall, 7, 15, -1},    {kPendSv, 10, -1, -1},  {kSysTick, 11, -1, -1},
};

// A position of -1 gives an empty mask, so shcsr can OR the result in without a test of its own.
constexpr std::uint32_t bit(int n) { return n < 0 ? 0 : 1U << n; }

constexpr std::uint32_t kCsrEnable = 1U << 0;
constexpr std::uint32_t kCsrTickInt = 1U << 1;
constexpr std::uint32_t kCsrClkSource = 1U << 2;  // the core clock, the only one there is
constexpr std::uint32_t kCsrCountFlag = 1U << 16;
constexpr std::uint32_t kCount = 0x00FFFFFFU;
// No reference clock; 10 ms are 240000 cycles of the 24 MHz bus clock.
constexpr std::uint32_t kCalibNoRef = 1U << 31;
// One less than the 240000 cycles, because a reload value of N makes a period of N + 1 ticks.
constexpr std::uint32_t kCalibValue = kCalibNoRef | (240000U - 1U);

// One system handler's priority byte of SHPR1-3, of which the top bits are kept.
Field priorityByte(std::string_view name, unsigned lane, std::string_view handler) {
  // Lanes count from the lowest byte, as in shpr and writeShpr: lane 2 puts the mask in bits 16 to
  // 23.
  return {name, std::uint32_t{kPriorityMask} << (8 * lane), handler};
}
const char* const kAddressBits = "the address";

}  // namespace

// ------------------------------------------------------ system control block

SystemControl::SystemControl(Nvic& nvic)
    : RegisterFile("system control block", {chip::Window{chip::kScbBase, chip::kScbSize}}), nvic_(nvic) {
  describe({"SCB",
            "the system control block: CPUID, interrupt control, the vector table offset, system "
            "handler priorities and state, fault status and fault addresses",
            {}});
  // Marks single fields as read-only inside registers whose other bits can be written.
  constexpr std::optional<Access> kRead = Access::ReadOnly;
  declare({
      Register{"CPUID", chip::kCpuid, 4, Access::ReadOnly, [] { return kCpuidValue; }, {}}.about(
          "the core's identity: a Cortex-M3", {{"REVISION", 0x0000000FU, "the patch release"},
                                               {"PARTNO", 0x0000FFF0U, "the part"},
                                               {"ARCHITECTURE", 0x000F0000U, "the architecture"},
                                               {"VARIANT", 0x00F00000U, "the major revision"},
                                               {"IMPLEMENTER", 0xFF000000U, "the implementer"}}),
      // Its write bits set or clear a pending state; zeros do nothing.
      Register{"ICSR", chip::kIcsr, 4, Access::WriteOneToSet, [this] { return icsr(); },
               [this](std::uint32_t v) { writeIcsr(v); }}
          .about(
              "interrupt control and state",
              {{"VECTACTIVE", 0x000001FFU, "the exception whose handler runs, 0 in thread mode", kRead},
               {"RETTOBASE", kIcsrRetToBase, "no other exception is active than the one that runs", kRead},
               {"VECTPENDING", 0x1FFU << kIcsrVectPendingShift, "the most urgent pending exception", kRead},
               {"ISRPENDING", kIcsrIsrPending, "an interrupt is pending", kRead},
               {"PENDSTCLR", kIcsrPendStClr, "a 1 written clears SysTick's pending state", Access::WriteOnly},
               {"PENDSTSET", kIcsrPendStSet, "SysTick is pending; a 1 written makes it so"},
               {"PENDSVCLR", kIcsrPendSvClr, "a 1 written clears PendSV's pending state", Access::WriteOnly},
               {"PENDSVSET", kIcsrPendSvSet, "PendSV is pending; a 1 written makes it so"},
               {"NMIPENDSET", kIcsrNmiPendSet, "NMI is pending; a 1 written makes it so"}}),
      Register{"CYREG_NVIC_VECT_OFFSET", chip::kVectorTableOffset, 4, Access::ReadWrite,
               [this] { return nvic_.vtor(); }, [this](std::uint32_t v) { nvic_.setVtor(v); }}
          .about("vector table offset",
                 {{"TBLOFF", kVtorMask, "the vector table's address, 128-byte aligned"}}),
      // Without the key in the same write, nothing changes; a write of part
      // of it carries the read-back value there, which is not the key. The
      // reset and clear-active requests are not modelled.
      Register{"AIRCR", chip::kAircr, 4, Access::ReadWrite,
               [this] { return kVectKeyStat | (nvic_.priGroup() << kPriGroupShift); },
               [this](std::uint32_t v) {
                 // Writing 0x05FA0300 passes this test and selects group split 3. The shift takes
                 // away just the low byte, so setPriGroup receives 0x05FA03, with the key still
                 // above the three PRIGROUP bits.
                 if ((v >> 16) == kVectKey) {
                   nvic_.setPriGroup(v >> kPriGroupShift);
                 }
               }}
          .about("application interrupt and reset control (the reset requests are not modelled)",
                 {{"PRIGROUP", 0x7U << kPriGroupShift, "where a priority splits into group and subpriority"},
                  {"VECTKEY", 0xFFFF0000U, "reads 0xFA05; a write changes nothing without 0x05FA here"}}),
      Register{"SCR", chip::kScr, 4, Access::ReadWrite, [this] { return scr_; },
               [this](std::uint32_t v) { scr_ = v & kScrBits; }}
          .about("system control: kept, nothing sleeps",
                 {{"SLEEPONEXIT", 1U << 1, "sleep on the return to thread mode"},
                  {"SLEEPDEEP", 1U << 2, "deep sleep"},
                  {"SEVONPEND", 1U << 4, "a pending interrupt is an event"}}),
      Register{"CCR", chip::kCcr, 4, Access::ReadWrite, [] { return kCcrValue; }, [](std::uint32_t) {}}.about(
          "configuration and control: writes change nothing",
          {{"STKALIGN", kCcrValue, "exception frames are 8-byte aligned", kRead}}),
      Register{"SHPR1", chip::kShpr1, 4, Access::ReadWrite, [this] { return shpr(kMemManage); },
               [this](std::uint32_t v) { writeShpr(kMemManage, v); }}
          .about("system handler priorities 4 to 7",
                 {priorityByte("PRI_MEMMANAGE", 0, "the memory management fault's priority"),
                  priorityByte("PRI_BUSFAULT", 1, "the bus fault's priority"),
                  priorityByte("PRI_USAGEFAULT", 2, "the usage fault's priority")}),
      Register{"SHPR2", chip::kShpr2, 4, Access::ReadWrite, [this] { return shpr(kMemManage + 4); },
               [this](std::uint32_t v) { writeShpr(kMemManage + 4, v); }}
          .about("system handler priorities 8 to 11", {priorityByte("PRI_SVCALL", 3, "SVCall's priority")}),
      Register{"SHPR3", chip::kShpr3, 4, Access::ReadWrite, [this] { return shpr(kMemManage + 8); },
               [this](std::uint32_t v) { writeShpr(kMemManage + 8, v); }}
          .about("system handler priorities 12 to 15",
                 {priorityByte("PRI_PENDSV", 2, "PendSV's priority"),
                  priorityByte("PRI_SYSTICK", 3, "SysTick's priority")}),
      Register{"SHCSR", chip::kShcsr, 4, Access::ReadWrite, [this] { return shcsr(); },
               [this](std::uint32_t v) { writeShcsr(v); }}
          .about("system handler control and state: writes change only the fault enables",
                 {{"MEMFAULTACT", 1U << 0, "the memory management fault is active", kRead},
                  {"BUSFAULTACT", 1U << 1, "the bus fault is active", kRead},
                  {"USGFAULTACT", 1U << 3, "the usage fault is active", kRead},
                  {"SVCALLACT", 1U << 7, "SVCall is active", kRead},
                  {"PENDSVACT", 1U << 10, "PendSV is active", kRead},
                  {"SYSTICKACT", 1U << 11, "SysTick is active", kRead},
                  {"USGFAULTPENDED", 1U << 12, "the usage fault is pending", kRead},
                  {"MEMFAULTPENDED", 1U << 13, "the memory management fault is pending", kRead},
                  {"BUSFAULTPENDED", 1U << 14, "the bus fault is pending", kRead},
                  {"SVCALLPENDED", 1U << 15, "SVCall is pending", kRead},
                  {"MEMFAULTENA", 1U << 16, "the memory management fault is taken, not escalated"},
                  {"BUSFAULTENA", 1U << 17, "the bus fault is taken, not escalated"},
                  {"USGFAULTENA", 1U << 18, "the usage fault is taken, not escalated"}}),
      Register{"CFSR", chip::kCfsr, 4, Access::WriteOneToClear, [this] { return cfsr_; },
               [this](std::uint32_t v) { cfsr_ &= ~v; }}
          .about("configurable fault status: a 1 written clears its bit",
                 {{"IACCVIOL", fsr::kIaccViol, "an instruction fetch from execute-never memory"},
                  {"DACCVIOL", fsr::kDaccViol, "a data access violation"},
                  {"MMARVALID", fsr::kMmarValid, "MMFAR holds the faulting address"},
                  {"IBUSERR", fsr::kIBusErr, "an instruction fetch where nothing answers"},
                  {"PRECISERR", fsr::kPreciseErr, "a load or store outside the memory map or to flash"},
                  {"BFARVALID", fsr::kBfarValid, "BFAR holds the faulting address"},
                  {"UNDEFINSTR", fsr::kUndefInstr, "an undefined instruction"},
                  {"INVSTATE", fsr::kInvState, "an instruction with EPSR.T clear"},
                  {"INVPC", fsr::kInvPc, "an invalid EXC_RETURN"}}),
      Register{"HFSR", chip::kHfsr, 4, Access::WriteOneToClear, [this] { return hfsr_; },
               [this](std::uint32_t v) { hfsr_ &= ~v; }}
          .about("hard fault status: a 1 written clears its bit",
                 {{"VECTTBL", fsr::kVectTbl, "a vector table read failed"},
                  {"FORCED", fsr::kForced, "a configurable fault that could not be taken escalated"}}),
      // No debug events, no auxiliary faults.
      Register{"DFSR", chip::kDfsr, 4, Access::WriteOneToClear, [] { return 0U; }, [](std::uint32_t) {}}
          .about("debug fault status: reads 0, no debug events are modelled"),
      Register{"MMFAR", chip::kMmfar, 4, Access::ReadWrite, [this] { return mmfar_; },
               [this](std::uint32_t v) { mmfar_ = v; }}
          .about("memory management fault address, valid while CFSR.MMARVALID is set",
                 {{"ADDRESS", 0xFFFFFFFFU, kAddressBits}}),
      Register{"BFAR", chip::kBfar, 4, Access::ReadWrite, [this] { return bfar_; },
               [this](std::uint32_t v) { bfar_ = v; }}
          .about("bus fault address, valid while CFSR.BFARVALID is set",
                 {{"ADDRESS", 0xFFFFFFFFU, kAddressBits}}),
      Register{"AFSR", chip::kAfsr, 4, Access::WriteOneToClear, [] { return 0U; }, [](std::uint32_t) {}}
          .about("auxiliary fault status: reads 0, there are no auxiliary faults"),
  });
}

void SystemControl::recordFault(std::uint32_t cfsrBits, std::uint32_t address) {
  // Status bits pile up over several faults until the program writes ones to clear them.
  cfsr_ |= cfsrBits;
  // An address is stored only when this fault says it has one, so a later fault without an address
  // leaves the earlier one readable.
  if ((cfsrBits & fsr::kMmarValid) != 0) {
    mmfar_ = address;
  }
  if ((cfsrBits & fsr::kBfarValid) != 0) {
    bfar_ = address;
  }
}

// Put together from the Nvic on each read, with nothing kept here. With SysTick's handler
// (exception 15) running alone and nothing pending, the result is 0x800 | 15 = 0x80F. The two
// clear bits always read 0.
std::uint32_t SystemControl::icsr() const {
  const unsigned active = nvic_.vectActive();
  return active | (active != 0 && nvic_.retToBase() ? kIcsrRetToBase : 0U) |
         (nvic_.vectPending() << kIcsrVectPendingShift) | (nvic_.isrPending() ? kIcsrIsrPending : 0U) |
         (nvic_.systemPending(kSysTick) ? kIcsrPendStSet : 0U) |
         (nvic_.systemPending(kPendSv) ? kIcsrPendSvSet : 0U) |
         (nvic_.systemPending(kNmi) ? kIcsrNmiPendSet : 0U);
}

void SystemControl::writeIcsr(std::uint32_t v) {
  // Set and clear together leave the state as it was.
  if ((v & kIcsrNmiPendSet) != 0) {
    // There is no matching clear bit for NMI, so a write can make it pending but not take that
    // back.
    nvic_.pendSystem(kNmi);
  }
  // Both bits are masked out together and compared with one of them, so each branch needs its bit
  // set and the opposite bit clear. With both or neither set, no call is made.
  if ((v & (kIcsrPendSvSet | kIcsrPendSvClr)) == kIcsrPendSvSet) {
    nvic_.pendSystem(kPendSv);
  } else if ((v & (kIcsrPendSvSet | kIcsrPendSvClr)) == kIcsrPendSvClr) {
    nvic_.clearSystem(kPendSv);
  }
  if ((v & (kIcsrPendStSet | kIcsrPendStClr)) == kIcsrPendStSet) {
    nvic_.pendSystem(kSysTick);
  } else if ((v & (kIcsrPendStSet | kIcsrPendStClr)) == kIcsrPendStClr) {
    nvic_.clearSystem(kSysTick);
  }
}

// One byte per exception from `first`; those without a priority of their
// own read 0 and keep nothing.
std::uint32_t SystemControl::shpr(unsigned first) const {
  std::uint32_t v = 0;
  for (unsigned lane = 0; lane < 4; ++lane) {
    // For SHPR3 `first` is 12, so PendSV, exception 14, lands in lane 2 and SysTick, exception 15,
    // in the top byte.
    v |= std::uint32_t{nvic_.systemPriorityByte(first + lane)} << (8 * lane);
  }
  return v;
}

// All four priorities are set on every write. A program that wants to change one of them with a
// word write must supply the current values of the other three.
void SystemControl::writeShpr(unsigned first, std::uint32_t v) {
  for (unsigned lane = 0; lane < 4; ++lane) {
    nvic_.setSystemPriorityByte(first + lane, static_cast<std::uint8_t>(v >> (8 * lane)));
  }
}

std::uint32_t SystemControl::shcsr() const {
  std::uint32_t v = 0;
  for (const HandlerBits& h : kHandlerBits) {
    // The table decides what shows: a pending PendSV has -1 for its pended bit and so adds nothing
    // here, although its active bit does appear.
    v |= (nvic_.systemActive(h.exception) ? bit(h.active) : 0U) |
         (nvic_.systemPending(h.exception) ? bit(h.pended) : 0U) |
         (nvic_.faultEnabled(h.exception) ? bit(h.enable) : 0U);
  }
  return v;
}

// The active and pended bits stay the core's own.
void SystemControl::writeShcsr(std::uint32_t v) {
  for (const HandlerBits& h : kHandlerBits) {
    // Without this test SVCall, PendSV and SysTick would reach setFaultEnabled too, and with their
    // empty mask always as disabled.
    if (h.enable >= 0) {
      nvic_.setFaultEnabled(h.exception, (v & bit(h.enable)) != 0);
    }
  }
}

// ------------------------------------------------------------------ SysTick

SysTick::SysTick(Scheduler& sched, Nvic& nvic)
    : RegisterFile("SysTick", {chip::Window{chip::kSysTickBase, chip::kSysTickSize}}),
      sched_(sched),
      nvic_(nvic) {
  describe({"SysTick", "the SysTick timer: a 24-bit down counter on the bus clock", {}});
  declare({
      // Reading clears COUNTFLAG; a debugger's look leaves it.
      Register{"SYST_CSR", chip::kSysTickCsr, 4, Access::ReadWrite, [this] { return csr(); },
               [this](std::uint32_t v) { writeCsr(v); }, [this] { return csrValue(); }}
          .about("SysTick control and status",
                 {{"ENABLE", kCsrEnable, "the counter counts"},
                  {"TICKINT", kCsrTickInt, "reaching 0 makes SysTick pending"},
                  {"CLKSOURCE", kCsrClkSource, "the core clock, the only one there is", Access::ReadOnly},
                  {"COUNTFLAG", kCsrCountFlag, "the counter reached 0 since this was last read",
                   Access::ReadToClear}}),
      Register{"SYST_RVR", chip::kSysTickRvr, 4, Access::ReadWrite, [this] { return reload_; },
               [this](std::uint32_t v) {
                 // The count is taken under the old reload value, because after a wrap it is
                 // derived from reload_. Rebasing on it lets the count run on undisturbed: at 30,
                 // a new reload of 99 changes nothing until 0 is reached, and then the count goes
                 // on from 99.
                 const std::uint32_t now = current();
                 reload_ = v & kCount;
                 rebase(now);
                 reschedule();
               }}
          .about("SysTick reload value",
                 {{"RELOAD", kCount, "loaded at the tick after 0: a period of RELOAD + 1"}}),
      // Any write clears the count and COUNTFLAG; the next tick reloads.
      Register{"SYST_CVR", chip::kSysTickCvr, 4, Access::ReadWrite, [this] { return current(); },
               [this](std::uint32_t) {
                 // Starting from 0 does not count as reaching 0. With a reload of 99 the next tick
                 // loads 99, and the first event falls 100 ticks after the write.
                 rebase(0);
                 // Has to be cleared before reschedule, which schedules nothing while the flag is
                 // set and the interrupt is off.
                 countFlag_ = false;
                 reschedule();
               }}
          .about("SysTick current value: any write clears it and COUNTFLAG",
                 {{"CURRENT", kCount, "the count"}}),
      Register{"SYST_CALIB", chip::kSysTickCalib, 4, Access::ReadOnly, [] { return kCalibValue; }, {}}.about(
          "SysTick calibration", {{"TENMS", kCount, "the reload value for 10 ms, less one"},
                                  {"NOREF", kCalibNoRef, "there is no reference clock"}}),
  });
}

SysTick::~SysTick() {
  // The event's callback holds `this`, so it must not outlive the timer.
  if (event_) {
    sched_.cancel(*event_);
  }
}

// Counting from `baseValue_` at `base_`: down to 0, then the next tick loads
// the reload value, so a period is reload + 1 ticks; a reload of 0 stops it
// at 0.
std::uint32_t SysTick::current() const {
  // While stopped, the count is the value that writeCsr froze with rebase, or that a write to the
  // current value register set to 0.
  if (!enabled_) {
    return baseValue_;
  }
  const Cycles k = sched_.now() - base_;
  // The first run down from baseValue_, its final 0 included, does not depend on the reload value.
  if (k <= baseValue_) {
    return static_cast<std::uint32_t>(baseValue_ - k);
  }
  if (reload_ == 0) {
    return 0;
  }
  // j is the number of ticks since the latest reload. With baseValue_ 2 and a reload of 3 the
  // count goes 2, 1, 0, 3, 2, 1, 0, 3: at k = 3, j is 0 and the count 3; at k = 6, j is 3 and the
  // count 0.
  const Cycles j = (k - baseValue_ - 1) % (Cycles{reload_} + 1);
  return static_cast<std::uint32_t>(reload_ - j);
}

// Forgets the old start, so a caller that wants the count to carry on must read current() first.
// An event already scheduled was worked out from the old start, which is why reschedule has to
// follow.
void SysTick::rebase(std::uint32_t value) {
  base_ = sched_.now();
  baseValue_ = value;
}

void SysTick::reschedule() {
  // At most one event is outstanding, and it is dropped before a new one is worked out from the
  // present state.
  if (event_) {
    sched_.cancel(*event_);
    event_.reset();
  }
  // Without the interrupt, only a COUNTFLAG still to set needs the moment.
  if (!enabled_ || (!tickInt_ && countFlag_)) {
    return;
  }
  const Cycles k = sched_.now() - base_;
  Cycles zero = 0;
  // The comparison is strict because at k == baseValue_ the count is at 0 right now. Taking that
  // moment again would make reachedZero schedule itself at the same time without end.
  if (baseValue_ > 0 && k < baseValue_) {
    zero = baseValue_;
  } else if (reload_ == 0) {
    // With a reload of 0 the count stays at 0 after its first run down, so there is no next time.
    return;
  } else {
    const Cycles period = Cycles{reload_} + 1;
    // Finds the first zero strictly after now. With baseValue_ 2 and a reload of 3, the period is
    // 4: at k = 2 this gives 2 + (0 + 1) * 4 = 6, the next k at which current() returns 0.
    zero = baseValue_ + ((k - baseValue_) / period + 1) * period;
  }
  event_ = sched_.at(base_ + zero, [this] { reachedZero(); });
}

void SysTick::reachedZero() {
  // The event has just fired, so its handle is dropped before reschedule could try to cancel it.
  event_.reset();
  countFlag_ = true;
  if (tickInt_) {
    nvic_.pendSystem(kSysTick);
  }
  // The flag is set by now, so with the interrupt off the chain of events ends here until the flag
  // is cleared.
  reschedule();
}

// Changes nothing, so it serves both the peek handler and the real read in csr().
std::uint32_t SysTick::csrValue() const {
  return (enabled_ ? kCsrEnable : 0U) | (tickInt_ ? kCsrTickInt : 0U) | kCsrClkSource |
         (countFlag_ ? kCsrCountFlag : 0U);
}

std::uint32_t SysTick::csr() {
  const std::uint32_t v = csrValue();
  if (countFlag_) {
    countFlag_ = false;
    // While the flag was set and the interrupt off, no event was scheduled. Without this call the
    // next time the count reaches 0 would go unnoticed.
    reschedule();
  }
  return v;
}

void SysTick::writeCsr(std::uint32_t v) {
  // Must be read before enabled_ changes, since current() takes a different path for a stopped
  // timer.
  const std::uint32_t now = current();
  const bool enable = (v & kCsrEnable) != 0;
  tickInt_ = (v & kCsrTickInt) != 0;
  // Writing the same ENABLE value again, for instance to switch TICKINT alone, leaves the count
  // and its start untouched.
  if (enable != enabled_) {
    enabled_ = enable;
    rebase(now);  // stopped, the count holds; started, it runs on from there
  }
  // Needed even when ENABLE stays the same, because a change of TICKINT alone can decide whether
  // an event is wanted.
  reschedule();
}

}  // namespace tw::board
