/*
 * Keeps the enable, pending, active and priority state of interrupts and system exceptions, and
 * works out which one may run next. Requests arrive through setLine, pulse and pendSystem or
 * through register writes, and all end up in bit masks. choose takes the most urgent candidate
 * from those masks and lets it through only if it beats the priority now running. Whoever runs the
 * handler must pair enter with exit: the two maintain the stack of active exceptions from which
 * the running priority is worked out.
 */
#include "tw/board/nvic.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <string_view>
#include <vector>

#include "tw/board/chip.h"

namespace tw::board {

namespace {
constexpr std::string_view kPriorityNames[] = {
    "CYREG_NVIC_PRI_0",  "CYREG_NVIC_PRI_1",  "CYREG_NVIC_PRI_2",  "CYREG_NVIC_PRI_3",  "CYREG_NVIC_PRI_4",
    "CYREG_NVIC_PRI_5",  "CYREG_NVIC_PRI_6",  "CYREG_NVIC_PRI_7",  "CYREG_NVIC_PRI_8",  "CYREG_NVIC_PRI_9",
    "CYREG_NVIC_PRI_10", "CYREG_NVIC_PRI_11", "CYREG_NVIC_PRI_12", "CYREG_NVIC_PRI_13", "CYREG_NVIC_PRI_14",
    "CYREG_NVIC_PRI_15", "CYREG_NVIC_PRI_16", "CYREG_NVIC_PRI_17", "CYREG_NVIC_PRI_18", "CYREG_NVIC_PRI_19",
    "CYREG_NVIC_PRI_20", "CYREG_NVIC_PRI_21", "CYREG_NVIC_PRI_22", "CYREG_NVIC_PRI_23", "CYREG_NVIC_PRI_24",
    "CYREG_NVIC_PRI_25", "CYREG_NVIC_PRI_26", "CYREG_NVIC_PRI_27", "CYREG_NVIC_PRI_28", "CYREG_NVIC_PRI_29",
    "CYREG_NVIC_PRI_30", "CYREG_NVIC_PRI_31",
};
// The constructor indexes the names by interrupt number, so a missing or extra name has to stop
// the build.
static_assert(std::size(kPriorityNames) == kNumIrqs);
// System exceptions with a priority byte of their own in SHPR1-3.
constexpr std::uint32_t kConfigurable = (1U << kMemManage) | (1U << kBusFault) | (1U << kUsageFault) |
                                        (1U << kSvCall) | (1U << kPendSv) | (1U << kSysTick);
// The exceptions setFaultEnabled accepts; SVCall, PendSV and SysTick have a priority byte but no
// enable bit here.
constexpr std::uint32_t kConfigurableFaults = (1U << kMemManage) | (1U << kBusFault) | (1U << kUsageFault);
// Exceptions PRIMASK does not hold back.
constexpr std::uint32_t kFixedPriority = (1U << kNmi) | (1U << kHardFault);
// sysPriority_ starts at this exception, so its index is the exception number less this one. The
// kConfigurable test must come before the subtraction, or a lower number would wrap.
constexpr unsigned kFirstShpr = kMemManage;
}  // namespace

// The control space without the SysTick and SCB blocks, which leaves three windows: before
// SysTick, between the two, and after the SCB. The sizes are unsigned differences, so SysTick must
// lie below the SCB or they would wrap.
Nvic::Nvic()
    : RegisterFile("system control space",
                   {chip::Window{chip::kScsBase, chip::kSysTickBase - chip::kScsBase},
                    chip::Window{chip::kSysTickBase + chip::kSysTickSize,
                                 chip::kScbBase - chip::kSysTickBase - chip::kSysTickSize},
                    chip::Window{chip::kScbBase + chip::kScbSize,
                                 chip::kScsBase + chip::kScsSize - chip::kScbBase - chip::kScbSize}}) {
  describe({"NVIC", "the interrupt controller: enables, pending and active state, priorities", {}});
  std::vector<Register> regs{
      // Bit n for interrupt n; zero bits do nothing.
      Register{"CYREG_NVIC_SETENA0", chip::kNvicSetEnable, 4, Access::WriteOneToSet,
               [this] { return enabled_; }, [this](std::uint32_t v) { enabled_ |= v; }}
          .about("interrupt set-enable: reads the enables; a 1 written enables that interrupt",
                 {{"SETENA", 0xFFFFFFFFU, "bit n: interrupt n is enabled"}}),
      Register{"CYREG_NVIC_CLRENA0", chip::kNvicClearEnable, 4, Access::WriteOneToClear,
               [this] { return enabled_; }, [this](std::uint32_t v) { enabled_ &= ~v; }}
          .about("interrupt clear-enable: reads the enables; a 1 written disables that interrupt",
                 {{"CLRENA", 0xFFFFFFFFU, "bit n: interrupt n is enabled"}}),
      Register{"CYREG_NVIC_SETPEND0", chip::kNvicSetPending, 4, Access::WriteOneToSet,
               [this] { return effectivePending(); },
               [this](std::uint32_t v) {
                 pending_ |= v;
                 notify();
               }}
          .about("interrupt set-pending: reads what is pending; a 1 written makes that interrupt pending",
                 {{"SETPEND", 0xFFFFFFFFU, "bit n: interrupt n is pending"}}),
      Register{"CYREG_NVIC_CLRPEND0", chip::kNvicClearPending, 4, Access::WriteOneToClear,
               [this] { return effectivePending(); },
               [this](std::uint32_t v) {
                 // Drops only the latched request. lines_ is left as it is, because only the
                 // device that drives a level can take it away.
                 pending_ &= ~v;
                 notify();
               }}
          .about(
              "interrupt clear-pending: reads what is pending; a 1 written clears that interrupt's pending "
              "state (a level request still asserted keeps it pending)",
              {{"CLRPEND", 0xFFFFFFFFU, "bit n: interrupt n is pending"}}),
      Register{"CYREG_NVIC_ACTIVE0", chip::kNvicActive, 4, Access::ReadOnly, [this] { return active_; }, {}}
          .about("interrupt active state", {{"ACTIVE", 0xFFFFFFFFU, "bit n: interrupt n's handler runs"}}),
  };
  for (unsigned irq = 0; irq < kNumIrqs; ++irq) {
    regs.push_back(Register{
        kPriorityNames[irq], chip::nvicPriority(irq), 1, Access::ReadWrite,
        [this, irq] { return priority_[irq]; },
        [this, irq](std::uint32_t v) {
          // Bits outside kPriorityMask are dropped here, so a read returns the value that is
          // really compared.
          priority_[irq] = static_cast<std::uint8_t>(v & kPriorityMask);
        }}.about("priority of one interrupt: 0 is the most urgent",
                 {{"PRI", kPriorityMask, "the priority, in the implemented top bits of the byte"}}));
  }
  // declare accepts one list only, so the fixed registers and the priority bytes are gathered
  // first.
  declare(std::move(regs));
}

// A level request: it lasts until the device calls again with false, and neither enter nor a
// clear-pending write removes it. irq must be below 32, the width of the mask.
void Nvic::setLine(unsigned irq, bool asserted) {
  const std::uint32_t bit = 1U << irq;
  lines_ = asserted ? (lines_ | bit) : (lines_ & ~bit);
  notify();
}

// A latched request: one call is enough, and the bit stays until enter takes the interrupt or a
// clear-pending write drops it.
void Nvic::pulse(unsigned irq) {
  pending_ |= 1U << irq;
  notify();
}

// Numbers below NMI are no exceptions that can be pended, and numbers from kIrqBase on belong to
// setLine and pulse; both are ignored.
void Nvic::pendSystem(unsigned exception) {
  if (exception >= kNmi && exception < kIrqBase) {
    sysPending_ |= 1U << exception;
  }
}

void Nvic::clearSystem(unsigned exception) {
  if (exception < kIrqBase) {
    sysPending_ &= ~(1U << exception);
  }
}

// Exceptions without a byte of their own read as 0. The range test comes first because shifting a
// 32-bit mask by 32 or more is undefined.
std::uint8_t Nvic::systemPriorityByte(unsigned exception) const {
  return exception < kIrqBase && ((kConfigurable >> exception) & 1U) != 0
             ? sysPriority_[exception - kFirstShpr]
             : std::uint8_t{0};
}

void Nvic::setSystemPriorityByte(unsigned exception, std::uint8_t value) {
  if (exception < kIrqBase && ((kConfigurable >> exception) & 1U) != 0) {
    sysPriority_[exception - kFirstShpr] = static_cast<std::uint8_t>(value & kPriorityMask);
  }
}

void Nvic::setFaultEnabled(unsigned exception, bool on) {
  if (exception < kIrqBase && ((kConfigurableFaults >> exception) & 1U) != 0) {
    faultEnables_ = on ? (faultEnables_ | (1U << exception)) : (faultEnables_ & ~(1U << exception));
  }
}

void Nvic::setVtor(std::uint32_t value) { vtor_ = value & kVtorMask; }

// NMI and HardFault get negative numbers so that they come before every priority a byte can hold,
// 0 included. An interrupt's number is not checked, so it must be below kIrqBase + kNumIrqs.
int Nvic::priorityOf(unsigned exception) const {
  if (exception == kNmi) {
    return -2;
  }
  if (exception == kHardFault) {
    return -1;
  }
  if (exception < kIrqBase) {
    return systemPriorityByte(exception);
  }
  return priority_[exception - kIrqBase];
}

// 256 is one past the largest byte, so with nothing active any pending exception can start. The
// minimum is taken over the whole stack and not just its top, because a priority register may be
// rewritten while its handler is active.
int Nvic::runningPriority() const {
  int running = 256;
  for (unsigned e : activeStack_) {
    running = std::min(running, groupPriority(priorityOf(e)));
  }
  return running;
}

// PRIMASK acts as a running priority of 0: an interrupt of priority 0 is held back, since it must
// be strictly below, while HardFault at -1 and NMI at -2 still pass.
int Nvic::executionPriority(bool primask) const {
  const int running = runningPriority();
  return primask ? std::min(running, 0) : running;
}

// The strict comparison settles ties in favour of the lowest exception number, since both loops go
// upwards and system exceptions come first. With SysTick and interrupt 3 both pending at 0x40,
// SysTick sets best to 0x40 and interrupt 3 does not replace it. enabledOnly filters interrupts,
// not system exceptions.
std::optional<unsigned> Nvic::mostUrgent(bool enabledOnly) const {
  const std::uint32_t irqs = effectivePending() & (enabledOnly ? enabled_ : ~0U);
  int best = 256;
  // 0 for none (no exception has that number): a plain word, where an
  // optional filled in the loops was stored in parts and read back whole.
  unsigned bestException = 0;
  // sys & (sys - 1) removes the lowest set bit, so the loop runs once per pending exception:
  // 0b1010, then 0b1000, then done.
  for (std::uint32_t sys = sysPending_; sys != 0; sys &= sys - 1) {
    const auto e = static_cast<unsigned>(std::countr_zero(sys));
    if (priorityOf(e) < best) {
      best = priorityOf(e);
      bestException = e;
    }
  }
  for (std::uint32_t rest = irqs; rest != 0; rest &= rest - 1) {
    const auto irq = static_cast<unsigned>(std::countr_zero(rest));
    if (priority_[irq] < best) {
      best = priority_[irq];
      bestException = kIrqBase + irq;
    }
  }
  if (bestException == 0) {
    return std::nullopt;
  }
  return bestException;
}

std::optional<unsigned> Nvic::choose(bool primask) const {
  // A shortcut: with PRIMASK set, nothing but NMI and HardFault has a priority below 0, so the
  // search can be skipped.
  if (primask && (sysPending_ & kFixedPriority) == 0) {
    return std::nullopt;
  }
  const auto e = mostUrgent(true);
  // Preemption compares group priorities, and an equal one has to wait. mostUrgent compares the
  // full byte, so the rest of the priority only orders exceptions that are waiting together.
  if (!e || groupPriority(priorityOf(*e)) >= executionPriority(primask)) {
    return std::nullopt;
  }
  return e;
}

// Ignores PRIMASK and the running priority: it names what waits, even if choose would not let it
// in. 0 means nothing is pending.
unsigned Nvic::vectPending() const { return mostUrgent(true).value_or(0); }

// Moves the exception from pending to active. A level still asserted in lines_ is not touched, so
// a device that is not served during its handler goes on requesting.
void Nvic::enter(unsigned exception) {
  if (exception < kIrqBase) {
    sysPending_ &= ~(1U << exception);
    sysActive_ |= 1U << exception;
  } else {
    const std::uint32_t bit = 1U << (exception - kIrqBase);
    pending_ &= ~bit;
    active_ |= bit;
  }
  activeStack_.push_back(exception);
  notify();
}

void Nvic::exit(unsigned exception) {
  // Searched from the innermost handler outwards, so a return out of order removes the right
  // entry. An exception that is not on the stack only has its active bit cleared.
  auto it = std::find(activeStack_.rbegin(), activeStack_.rend(), exception);
  if (it != activeStack_.rend()) {
    // A reverse iterator's base() lies one element further on; taking the next one first makes
    // base() point at the element found.
    activeStack_.erase(std::next(it).base());
  }
  if (exception < kIrqBase) {
    sysActive_ &= ~(1U << exception);
  } else {
    active_ &= ~(1U << (exception - kIrqBase));
  }
  notify();
}

}  // namespace tw::board
