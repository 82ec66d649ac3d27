/*
 * Keeps the pending, enabled and active state of interrupts and system exceptions, and decides
 * which one the core should take next. Sources raise requests through `setLine`, `pulse` and
 * `pendSystem`; `nextToTake` weighs the most urgent request against the handlers already running.
 * `enter` then moves the chosen exception from pending to active, and `exit` ends it. Lower
 * numbers are more urgent throughout. Interrupts are kept as bits from 0, while exception numbers
 * for them start at `kIrqBase`.
 */
#include "tw/board/nvic.h"

#include <algorithm>

#include "regmap.h"

namespace tw::board {

namespace {
// Clears the low seven bits, which keeps the vector table on a 128-byte boundary.
constexpr std::uint32_t kVtorMask = 0xFFFFFF80U;
// System exceptions with a priority byte of their own in SHPR1-3.
constexpr std::uint32_t kConfigurable = (1U << kMemManage) | (1U << kBusFault) | (1U << kUsageFault) |
                                        (1U << kSvCall) | (1U << kPendSv) | (1U << kSysTick);
constexpr std::uint32_t kConfigurableFaults = (1U << kMemManage) | (1U << kBusFault) | (1U << kUsageFault);
// Exceptions PRIMASK does not hold back.
constexpr std::uint32_t kFixedPriority = (1U << kNmi) | (1U << kHardFault);
// Slot 0 of `sysPriority_` belongs to this exception, so it is subtracted from every index into
// that array.
constexpr unsigned kFirstShpr = kMemManage;
}  // namespace

// The level is kept in `lines_`, apart from `pending_`, so lowering a line does not withdraw a
// request latched by `pulse` or a register write. `irq` must be below 32 for the shift to be
// valid.
void Nvic::setLine(unsigned irq, bool asserted) {
  const std::uint32_t bit = 1U << irq;
  lines_ = asserted ? (lines_ | bit) : (lines_ & ~bit);
  notify();
}

// Latches the request: it stays until `enter` takes it or a write to CLRPEND0 clears it.
void Nvic::pulse(unsigned irq) {
  pending_ |= 1U << irq;
  notify();
}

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

// Exceptions without a configurable priority read as 0. The mask test also guards the index, which
// would wrap for numbers below `kFirstShpr`.
std::uint8_t Nvic::systemPriorityByte(unsigned exception) const {
  return exception < kIrqBase && ((kConfigurable >> exception) & 1U) != 0
             ? sysPriority_[exception - kFirstShpr]
             : std::uint8_t{0};
}

void Nvic::setSystemPriorityByte(unsigned exception, std::uint8_t value) {
  if (exception < kIrqBase && ((kConfigurable >> exception) & 1U) != 0) {
    sysPriority_[exception - kFirstShpr] = static_cast<std::uint8_t>(value & kPriorityBits);
  }
}

void Nvic::setFaultEnabled(unsigned exception, bool on) {
  if (exception < kIrqBase && ((kConfigurableFaults >> exception) & 1U) != 0) {
    faultEnables_ = on ? (faultEnables_ | (1U << exception)) : (faultEnables_ & ~(1U << exception));
  }
}

// For example, 0x20000123 is stored as 0x20000100.
void Nvic::setVtor(std::uint32_t value) { vtor_ = value & kVtorMask; }

// The negative values place NMI and HardFault ahead of everything configurable, whose bytes start
// at 0.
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

// Starts at 256, one past the largest priority byte, so with nothing active any priority can get
// in. The whole stack is scanned because a priority may be rewritten while its handler is active.
int Nvic::runningPriority() const {
  int running = 256;
  for (unsigned e : activeStack_) {
    running = std::min(running, groupPriority(priorityOf(e)));
  }
  return running;
}

// PRIMASK raises the level to 0 at least, which leaves room only for the negative priorities.
int Nvic::executionPriority(bool primask) const {
  const int running = runningPriority();
  return primask ? std::min(running, 0) : running;
}

// Compares full priorities, and the strict `<` settles ties by scan order: system exceptions
// before interrupts, lower numbers first. With IRQ 3 and IRQ 5 both at 0x40, IRQ 3 wins.
// `enabledOnly` filters interrupts but not system exceptions.
std::optional<unsigned> Nvic::mostUrgent(bool enabledOnly) const {
  const std::uint32_t irqs = effectivePending() & (enabledOnly ? enabled_ : ~0U);
  int best = 256;
  std::optional<unsigned> bestException;
  for (std::uint32_t sys = sysPending_; sys != 0; sys &= sys - 1) {
    const auto e = static_cast<unsigned>(__builtin_ctz(sys));
    if (priorityOf(e) < best) {
      best = priorityOf(e);
      bestException = e;
    }
  }
  for (std::uint32_t rest = irqs; rest != 0; rest &= rest - 1) {
    const auto irq = static_cast<unsigned>(__builtin_ctz(rest));
    if (priority_[irq] < best) {
      best = priority_[irq];
      bestException = kIrqBase + irq;
    }
  }
  return bestException;
}

std::optional<unsigned> Nvic::nextToTake(bool primask) const {
  // Checked at every bus access: leave early in the common case.
  if (sysPending_ == 0 && (primask || (effectivePending() & enabled_) == 0)) {
    return std::nullopt;
  }
  if (primask && (sysPending_ & kFixedPriority) == 0) {
    return std::nullopt;
  }
  const auto e = mostUrgent(true);
  // An equal group priority does not preempt a running handler; the request stays pending.
  if (!e || groupPriority(priorityOf(*e)) >= executionPriority(primask)) {
    return std::nullopt;
  }
  return e;
}

// Ignores PRIMASK and the running handlers, so it can name an exception that `nextToTake` holds
// back; 0 means none.
unsigned Nvic::vectPending() const { return mostUrgent(true).value_or(0); }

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
  auto it = std::find(activeStack_.rbegin(), activeStack_.rend(), exception);
  if (it != activeStack_.rend()) {
    // `std::next(it).base()` is the forward iterator to the element `it` refers to; plain
    // `it.base()` would point one past it. The search runs from the newest entry, which need not
    // be the one leaving.
    activeStack_.erase(std::next(it).base());
  }
  if (exception < kIrqBase) {
    sysActive_ &= ~(1U << exception);
  } else {
    active_ &= ~(1U << (exception - kIrqBase));
  }
  notify();
}

std::uint32_t Nvic::read(std::uint32_t addr, unsigned width) {
  if (addr >= CYREG_NVIC_PRI_0 && addr <= CYREG_NVIC_PRI_31) {
    std::uint32_t v = 0;
    const unsigned first = addr - CYREG_NVIC_PRI_0;
    // Byte i of the access belongs to interrupt `first + i`: a 32-bit read at offset 4 returns IRQ
    // 4 in the low byte and IRQ 7 in the top one. Positions past the last interrupt read as 0.
    for (unsigned i = 0; i < width / 8 && first + i < kNumIrqs; ++i) {
      v |= static_cast<std::uint32_t>(priority_[first + i]) << (8 * i);
    }
    return v;
  }
  switch (addr) {
    case CYREG_NVIC_SETENA0:
    case CYREG_NVIC_CLRENA0:
      return enabled_;
    case CYREG_NVIC_SETPEND0:
    case CYREG_NVIC_CLRPEND0:
      return effectivePending();
    case CYREG_NVIC_ACTIVE0:
      return active_;
    default:
      return 0;
  }
}

void Nvic::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  if (addr >= CYREG_NVIC_PRI_0 && addr <= CYREG_NVIC_PRI_31) {
    const unsigned first = addr - CYREG_NVIC_PRI_0;
    for (unsigned i = 0; i < width / 8 && first + i < kNumIrqs; ++i) {
      priority_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityBits);
    }
    return;
  }
  switch (addr) {
    // In the set and clear registers only one bits act: writing 0x5 to CLRENA0 disables IRQ 0 and
    // IRQ 2 and leaves the rest as they were.
    case CYREG_NVIC_SETENA0:
      enabled_ |= value;
      break;
    case CYREG_NVIC_CLRENA0:
      enabled_ &= ~value;
      break;
    case CYREG_NVIC_SETPEND0:
      pending_ |= value;
      notify();
      break;
    case CYREG_NVIC_CLRPEND0:
      pending_ &= ~value;
      notify();
      break;
    default:
      break;
  }
}

}  // namespace tw::board
