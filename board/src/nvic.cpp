#include "tw/board/nvic.h"

#include <algorithm>
#include <bit>

#include "regmap.h"

namespace tw::board {

namespace {
constexpr std::uint8_t kPriorityBits = 0xE0;  // three implemented bits
constexpr std::uint32_t kVtorMask = 0xFFFFFF80U;
// System handler priority register 2: SVCall's priority in its top byte,
// the rest reserved.
constexpr std::uint32_t kShpr2 = 0xE000ED1CU;
constexpr unsigned kShpr2SvCallByte = 3;
}  // namespace

void Nvic::setLine(unsigned irq, bool asserted) {
  const std::uint32_t bit = 1U << irq;
  lines_ = asserted ? (lines_ | bit) : (lines_ & ~bit);
  notify();
}

void Nvic::pulse(unsigned irq) {
  pending_ |= 1U << irq;
  notify();
}

int Nvic::exceptionPriority(unsigned exception, const std::array<std::uint8_t, kNumIrqs>& pri) const {
  if (exception == kHardFault) {
    return -1;
  }
  if (exception == kSvCall) {
    return svCallPriority_;
  }
  return pri[exception - kIrqBase];
}

int Nvic::runningPriority() const {
  int running = 256;
  for (unsigned e : activeStack_) {
    running = std::min(running, exceptionPriority(e, priority_));
  }
  return running;
}

std::optional<unsigned> Nvic::choose(bool primask) const {
  if (hardFaultPending_ && !hardFaultActive_) {
    return kHardFault;
  }
  const std::uint32_t candidates = effectivePending() & enabled_;
  if (primask || candidates == 0) {
    return std::nullopt;
  }
  // Only the requested interrupts are looked at, lowest number first, so
  // that it wins a tie.
  int best = 256;
  unsigned bestIrq = 0;
  for (std::uint32_t rest = candidates; rest != 0; rest &= rest - 1) {
    const auto irq = static_cast<unsigned>(std::countr_zero(rest));
    if (priority_[irq] < best) {
      best = priority_[irq];
      bestIrq = irq;
    }
  }
  if (best >= runningPriority()) {
    return std::nullopt;
  }
  return kIrqBase + bestIrq;
}

void Nvic::enter(unsigned exception) {
  // SVCall is active through the stack of active exceptions alone.
  if (exception == kHardFault) {
    hardFaultPending_ = false;
    hardFaultActive_ = true;
  } else if (exception >= kIrqBase) {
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
    activeStack_.erase(std::next(it).base());
  }
  if (exception == kHardFault) {
    hardFaultActive_ = false;
  } else if (exception >= kIrqBase) {
    active_ &= ~(1U << (exception - kIrqBase));
  }
  notify();
}

std::uint32_t Nvic::read(std::uint32_t addr, unsigned width) {
  if (addr >= kShpr2 && addr < kShpr2 + 4) {
    const unsigned lane = kShpr2SvCallByte - (addr - kShpr2);
    return lane < width / 8 ? std::uint32_t{svCallPriority_} << (8 * lane) : 0;
  }
  if (addr >= CYREG_NVIC_PRI_0 && addr <= CYREG_NVIC_PRI_31) {
    std::uint32_t v = 0;
    const unsigned first = addr - CYREG_NVIC_PRI_0;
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
    case CYREG_NVIC_VECT_OFFSET:
      return vtor_;
    default:
      return 0;
  }
}

void Nvic::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  if (addr >= kShpr2 && addr < kShpr2 + 4) {
    const unsigned lane = kShpr2SvCallByte - (addr - kShpr2);
    if (lane < width / 8) {
      svCallPriority_ = static_cast<std::uint8_t>((value >> (8 * lane)) & kPriorityBits);
    }
    return;
  }
  if (addr >= CYREG_NVIC_PRI_0 && addr <= CYREG_NVIC_PRI_31) {
    const unsigned first = addr - CYREG_NVIC_PRI_0;
    for (unsigned i = 0; i < width / 8 && first + i < kNumIrqs; ++i) {
      priority_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityBits);
    }
    return;
  }
  switch (addr) {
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
    case CYREG_NVIC_VECT_OFFSET:
      vtor_ = value & kVtorMask;
      break;
    default:
      break;
  }
}

}  // namespace tw::board
