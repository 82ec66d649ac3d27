#include "tw/board/scb.h"

namespace tw::board {

namespace {

// System control block registers, by offset from 0xE000ED00.
constexpr std::uint32_t kCpuid = 0x00;
constexpr std::uint32_t kIcsr = 0x04;
constexpr std::uint32_t kVtor = 0x08;
constexpr std::uint32_t kAircr = 0x0C;
constexpr std::uint32_t kScr = 0x10;
constexpr std::uint32_t kCcr = 0x14;
constexpr std::uint32_t kShpr1 = 0x18;
constexpr std::uint32_t kShpr3 = 0x20;
constexpr std::uint32_t kShcsr = 0x24;
constexpr std::uint32_t kCfsr = 0x28;
constexpr std::uint32_t kHfsr = 0x2C;
constexpr std::uint32_t kMmfar = 0x34;
constexpr std::uint32_t kBfar = 0x38;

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
  int active;
  int pended;
  int enable;
};
constexpr HandlerBits kHandlerBits[] = {
    {kMemManage, 0, 13, 16}, {kBusFault, 1, 14, 17}, {kUsageFault, 3, 12, 18},
    {kSvCall, 7, 15, -1},    {kPendSv, 10, -1, -1},  {kSysTick, 11, -1, -1},
};

constexpr std::uint32_t bit(int n) { return n < 0 ? 0 : 1U << n; }

constexpr std::uint32_t widthMask(unsigned width) { return width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U; }

// SysTick registers, by offset from 0xE000E010.
constexpr std::uint32_t kCsr = 0x0;
constexpr std::uint32_t kRvr = 0x4;
constexpr std::uint32_t kCvr = 0x8;
constexpr std::uint32_t kCalib = 0xC;
constexpr std::uint32_t kCsrEnable = 1U << 0;
constexpr std::uint32_t kCsrTickInt = 1U << 1;
constexpr std::uint32_t kCsrClkSource = 1U << 2;  // the core clock, the only one there is
constexpr std::uint32_t kCsrCountFlag = 1U << 16;
constexpr std::uint32_t kCount = 0x00FFFFFFU;
// No reference clock; 10 ms are 240000 cycles of the 24 MHz bus clock.
constexpr std::uint32_t kCalibValue = (1U << 31) | (240000U - 1U);

}  // namespace

// ------------------------------------------------------ system control block

void SystemControl::recordFault(std::uint32_t cfsrBits, std::uint32_t address) {
  cfsr_ |= cfsrBits;
  if ((cfsrBits & fsr::kMmarValid) != 0) {
    mmfar_ = address;
  }
  if ((cfsrBits & fsr::kBfarValid) != 0) {
    bfar_ = address;
  }
}

std::uint32_t SystemControl::read(std::uint32_t addr, unsigned width) {
  const std::uint32_t offset = addr - kScbBase;
  return (readWord(offset & ~3U) >> (8 * (offset & 3U))) & widthMask(width);
}

void SystemControl::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  const std::uint32_t offset = addr - kScbBase;
  const unsigned shift = 8 * (offset & 3U);
  writeWord(offset & ~3U, (value & widthMask(width)) << shift, widthMask(width) << shift);
}

std::uint32_t SystemControl::readWord(std::uint32_t offset) const {
  switch (offset) {
    case kCpuid:
      return kCpuidValue;
    case kIcsr: {
      const unsigned active = nvic_.vectActive();
      return active | (active != 0 && nvic_.retToBase() ? kIcsrRetToBase : 0U) |
             (nvic_.vectPending() << kIcsrVectPendingShift) | (nvic_.isrPending() ? kIcsrIsrPending : 0U) |
             (nvic_.systemPending(kSysTick) ? kIcsrPendStSet : 0U) |
             (nvic_.systemPending(kPendSv) ? kIcsrPendSvSet : 0U) |
             (nvic_.systemPending(kNmi) ? kIcsrNmiPendSet : 0U);
    }
    case kVtor:
      return nvic_.vtor();
    case kAircr:
      return kVectKeyStat | (nvic_.priGroup() << kPriGroupShift);
    case kScr:
      return scr_;
    case kCcr:
      return kCcrValue;
    case kShcsr: {
      std::uint32_t v = 0;
      for (const HandlerBits& h : kHandlerBits) {
        v |= (nvic_.systemActive(h.exception) ? bit(h.active) : 0U) |
             (nvic_.systemPending(h.exception) ? bit(h.pended) : 0U) |
             (nvic_.faultEnabled(h.exception) ? bit(h.enable) : 0U);
      }
      return v;
    }
    case kCfsr:
      return cfsr_;
    case kHfsr:
      return hfsr_;
    case kMmfar:
      return mmfar_;
    case kBfar:
      return bfar_;
    default:
      break;
  }
  if (offset >= kShpr1 && offset <= kShpr3) {
    std::uint32_t v = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      v |= std::uint32_t{nvic_.systemPriorityByte(kMemManage + offset - kShpr1 + lane)} << (8 * lane);
    }
    return v;
  }
  return 0;  // DFSR, AFSR: no debug events, no auxiliary faults
}

void SystemControl::writeWord(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  const std::uint32_t v = value & lanes;
  switch (offset) {
    case kIcsr:
      // Set and clear together leave the state as it was.
      if ((v & kIcsrNmiPendSet) != 0) {
        nvic_.pendSystem(kNmi);
      }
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
      return;
    case kVtor:
      nvic_.setVtor((nvic_.vtor() & ~lanes) | v);
      return;
    case kAircr:
      // Without the key in the same write, nothing changes. The reset and
      // clear-active requests are not modelled.
      if ((lanes >> 16) == 0xFFFFU && (v >> 16) == kVectKey && (lanes & (7U << kPriGroupShift)) != 0) {
        nvic_.setPriGroup(v >> kPriGroupShift);
      }
      return;
    case kScr:
      scr_ = ((scr_ & ~lanes) | v) & kScrBits;
      return;
    case kShcsr:
      // The active and pended bits stay the core's own.
      for (const HandlerBits& h : kHandlerBits) {
        if (h.enable >= 0 && (lanes & bit(h.enable)) != 0) {
          nvic_.setFaultEnabled(h.exception, (v & bit(h.enable)) != 0);
        }
      }
      return;
    case kCfsr:
      cfsr_ &= ~v;
      return;
    case kHfsr:
      hfsr_ &= ~v;
      return;
    case kMmfar:
      mmfar_ = (mmfar_ & ~lanes) | v;
      return;
    case kBfar:
      bfar_ = (bfar_ & ~lanes) | v;
      return;
    default:
      break;
  }
  if (offset >= kShpr1 && offset <= kShpr3) {
    for (unsigned lane = 0; lane < 4; ++lane) {
      if (((lanes >> (8 * lane)) & 0xFFU) != 0) {
        nvic_.setSystemPriorityByte(kMemManage + offset - kShpr1 + lane,
                                    static_cast<std::uint8_t>(v >> (8 * lane)));
      }
    }
  }
}

// ------------------------------------------------------------------ SysTick

SysTick::~SysTick() {
  if (event_) {
    sched_.cancel(*event_);
  }
}

// Counting from `baseValue_` at `base_`: down to 0, then the next tick loads
// the reload value, so a period is reload + 1 ticks; a reload of 0 stops it
// at 0.
std::uint32_t SysTick::current() const {
  if (!enabled_) {
    return baseValue_;
  }
  const Cycles k = sched_.now() - base_;
  if (k <= baseValue_) {
    return static_cast<std::uint32_t>(baseValue_ - k);
  }
  if (reload_ == 0) {
    return 0;
  }
  const Cycles j = (k - baseValue_ - 1) % (Cycles{reload_} + 1);
  return static_cast<std::uint32_t>(reload_ - j);
}

void SysTick::rebase(std::uint32_t value) {
  base_ = sched_.now();
  baseValue_ = value;
}

void SysTick::reschedule() {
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
  if (baseValue_ > 0 && k < baseValue_) {
    zero = baseValue_;
  } else if (reload_ == 0) {
    return;
  } else {
    const Cycles period = Cycles{reload_} + 1;
    zero = baseValue_ + ((k - baseValue_) / period + 1) * period;
  }
  event_ = sched_.at(base_ + zero, [this] { reachedZero(); });
}

void SysTick::reachedZero() {
  event_.reset();
  countFlag_ = true;
  if (tickInt_) {
    nvic_.pendSystem(kSysTick);
  }
  reschedule();
}

std::uint32_t SysTick::read(std::uint32_t addr, unsigned width) {
  const std::uint32_t offset = addr - kSysTickBase;
  std::uint32_t v = 0;
  switch (offset & ~3U) {
    case kCsr:
      v = (enabled_ ? kCsrEnable : 0U) | (tickInt_ ? kCsrTickInt : 0U) | kCsrClkSource |
          (countFlag_ ? kCsrCountFlag : 0U);
      if (countFlag_) {
        countFlag_ = false;
        reschedule();
      }
      break;
    case kRvr:
      v = reload_;
      break;
    case kCvr:
      v = current();
      break;
    case kCalib:
      v = kCalibValue;
      break;
    default:
      break;
  }
  return (v >> (8 * (offset & 3U))) & widthMask(width);
}

void SysTick::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  const std::uint32_t offset = addr - kSysTickBase;
  const unsigned shift = 8 * (offset & 3U);
  const std::uint32_t lanes = widthMask(width) << shift;
  const std::uint32_t v = (value & widthMask(width)) << shift;
  const std::uint32_t now = current();
  switch (offset & ~3U) {
    case kCsr: {
      if ((lanes & 0xFFU) == 0) {
        return;
      }
      const bool enable = (v & kCsrEnable) != 0;
      tickInt_ = (v & kCsrTickInt) != 0;
      if (enable != enabled_) {
        enabled_ = enable;
        rebase(now);  // stopped, the count holds; started, it runs on from there
      }
      break;
    }
    case kRvr:
      reload_ = ((reload_ & ~lanes) | v) & kCount;
      rebase(now);
      break;
    case kCvr:
      // Any write clears the count and COUNTFLAG; the next tick reloads.
      rebase(0);
      countFlag_ = false;
      break;
    default:
      return;
  }
  reschedule();
}

}  // namespace tw::board
