#include "tw/board/nvic.h"

#include <algorithm>

#include "tw/board/chip.h"

namespace tw::board {

namespace {
constexpr auto kPriorityBits = static_cast<std::uint8_t>(0xFFU << chip::kPriorityShift);
constexpr std::uint32_t kVtorMask = 0xFFFFFF80U;
// SVCall's priority is the top byte of SHPR2, the rest reserved.
constexpr std::uint32_t kShpr2 = chip::kShpr2;
constexpr unsigned kShpr2SvCallByte = 3;
}  // namespace

void Nvic::setLine(unsigned irq, bool asserted) {
  const std::uint32_t bit = 1U << irq;
  lines_ = asserted ? (lines_ | bit) : (lines_ & ~bit);
}

void Nvic::pulse(unsigned irq) { pending_ |= 1U << irq; }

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

std::optional<unsigned> Nvic::nextToTake(bool primask) const {
  if (hardFaultPending_ && !hardFaultActive_) {
    return kHardFault;
  }
  // Checked at every bus access: leave early in the common case.
  const std::uint32_t candidates = effectivePending() & enabled_;
  if (primask || candidates == 0) {
    return std::nullopt;
  }
  const int running = runningPriority();
  int best = 256;
  unsigned bestIrq = 0;
  for (unsigned irq = 0; irq < kNumIrqs; ++irq) {
    if (((candidates >> irq) & 1U) != 0 && priority_[irq] < best) {
      best = priority_[irq];
      bestIrq = irq;
    }
  }
  if (best >= running) {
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
}

std::uint32_t Nvic::read(std::uint32_t addr, unsigned width) {
  if (addr >= kShpr2 && addr < kShpr2 + 4) {
    const unsigned lane = kShpr2SvCallByte - (addr - kShpr2);
    return lane < width / 8 ? std::uint32_t{svCallPriority_} << (8 * lane) : 0;
  }
  if (addr >= chip::kNvicPriority0 && addr <= chip::nvicPriority(31)) {
    std::uint32_t v = 0;
    const unsigned first = addr - chip::kNvicPriority0;
    for (unsigned i = 0; i < width / 8 && first + i < kNumIrqs; ++i) {
      v |= static_cast<std::uint32_t>(priority_[first + i]) << (8 * i);
    }
    return v;
  }
  switch (addr) {
    case chip::kNvicSetEnable:
    case chip::kNvicClearEnable:
      return enabled_;
    case chip::kNvicSetPending:
    case chip::kNvicClearPending:
      return effectivePending();
    case chip::kNvicActive:
      return active_;
    case chip::kVectorTableOffset:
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
  if (addr >= chip::kNvicPriority0 && addr <= chip::nvicPriority(31)) {
    const unsigned first = addr - chip::kNvicPriority0;
    for (unsigned i = 0; i < width / 8 && first + i < kNumIrqs; ++i) {
      priority_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityBits);
    }
    return;
  }
  switch (addr) {
    case chip::kNvicSetEnable:
      enabled_ |= value;
      break;
    case chip::kNvicClearEnable:
      enabled_ &= ~value;
      break;
    case chip::kNvicSetPending:
      pending_ |= value;
      break;
    case chip::kNvicClearPending:
      pending_ &= ~value;
      break;
    case chip::kVectorTableOffset:
      vtor_ = value & kVtorMask;
      break;
    default:
      break;
  }
}

}  // namespace tw::board
