#include "tw/board/nvic.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <string_view>
#include <vector>

#include "tw/board/chip.h"

namespace tw::board {

namespace {
constexpr auto kPriorityBits = static_cast<std::uint8_t>(0xFFU << chip::kPriorityShift);
constexpr std::uint32_t kVtorMask = 0xFFFFFF80U;
// SVCall's priority is the top byte of SHPR2.
constexpr unsigned kShpr2SvCallByte = 3;
constexpr std::string_view kPriorityNames[] = {
    "CYREG_NVIC_PRI_0",  "CYREG_NVIC_PRI_1",  "CYREG_NVIC_PRI_2",  "CYREG_NVIC_PRI_3",  "CYREG_NVIC_PRI_4",
    "CYREG_NVIC_PRI_5",  "CYREG_NVIC_PRI_6",  "CYREG_NVIC_PRI_7",  "CYREG_NVIC_PRI_8",  "CYREG_NVIC_PRI_9",
    "CYREG_NVIC_PRI_10", "CYREG_NVIC_PRI_11", "CYREG_NVIC_PRI_12", "CYREG_NVIC_PRI_13", "CYREG_NVIC_PRI_14",
    "CYREG_NVIC_PRI_15", "CYREG_NVIC_PRI_16", "CYREG_NVIC_PRI_17", "CYREG_NVIC_PRI_18", "CYREG_NVIC_PRI_19",
    "CYREG_NVIC_PRI_20", "CYREG_NVIC_PRI_21", "CYREG_NVIC_PRI_22", "CYREG_NVIC_PRI_23", "CYREG_NVIC_PRI_24",
    "CYREG_NVIC_PRI_25", "CYREG_NVIC_PRI_26", "CYREG_NVIC_PRI_27", "CYREG_NVIC_PRI_28", "CYREG_NVIC_PRI_29",
    "CYREG_NVIC_PRI_30", "CYREG_NVIC_PRI_31",
};
static_assert(std::size(kPriorityNames) == kNumIrqs);
}  // namespace

Nvic::Nvic() : RegisterFile("system control space", {chip::Window{chip::kScsBase, chip::kScsSize}}) {
  std::vector<Register> regs{
      // Bit n for interrupt n; zero bits do nothing.
      {"CYREG_NVIC_SETENA0", chip::kNvicSetEnable, 4, Access::WriteOneToSet, [this] { return enabled_; },
       [this](std::uint32_t v) { enabled_ |= v; }},
      {"CYREG_NVIC_CLRENA0", chip::kNvicClearEnable, 4, Access::WriteOneToClear, [this] { return enabled_; },
       [this](std::uint32_t v) { enabled_ &= ~v; }},
      {"CYREG_NVIC_SETPEND0", chip::kNvicSetPending, 4, Access::WriteOneToSet,
       [this] { return effectivePending(); },
       [this](std::uint32_t v) {
         pending_ |= v;
         notify();
       }},
      {"CYREG_NVIC_CLRPEND0", chip::kNvicClearPending, 4, Access::WriteOneToClear,
       [this] { return effectivePending(); },
       [this](std::uint32_t v) {
         pending_ &= ~v;
         notify();
       }},
      {"CYREG_NVIC_ACTIVE0", chip::kNvicActive, 4, Access::ReadOnly, [this] { return active_; }, {}},
      {"CYREG_NVIC_VECT_OFFSET", chip::kVectorTableOffset, 4, Access::ReadWrite, [this] { return vtor_; },
       [this](std::uint32_t v) { vtor_ = v & kVtorMask; }},
      // Bytes 0 to 2 are reserved: they read 0 and keep nothing.
      {"SHPR2", chip::kShpr2, 4, Access::ReadWrite,
       [this] { return std::uint32_t{svCallPriority_} << (8 * kShpr2SvCallByte); },
       [this](std::uint32_t v) {
         svCallPriority_ = static_cast<std::uint8_t>((v >> (8 * kShpr2SvCallByte)) & kPriorityBits);
       }},
  };
  for (unsigned irq = 0; irq < kNumIrqs; ++irq) {
    regs.push_back(
        {kPriorityNames[irq], chip::nvicPriority(irq), 1, Access::ReadWrite,
         [this, irq] { return priority_[irq]; },
         [this, irq](std::uint32_t v) { priority_[irq] = static_cast<std::uint8_t>(v & kPriorityBits); }});
  }
  declare(std::move(regs));
}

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

}  // namespace tw::board
