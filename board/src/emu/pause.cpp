// Pauses of the emulated CPU for its pauser: a code hook at each watched
// instruction, which stops the core before it as a breakpoint does, and a
// request that stops it at the next block start, before the block is
// charged; an interrupt taken from a pause as the chip takes one between two
// instructions; and the memory hooks that tell a probe of loads and stores.
// Time stays as it would have been: a pause charges nothing and changes no
// block's charge, the way a debugger's stop does (debug.cpp).
#include "impl.h"

namespace tw::board {

using namespace emu;

bool EmuCore::Impl::addPauseHook(std::uint32_t addr, uc_hook& hook) {
  if (uc_hook_add(uc.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onPauseCode), this, addr, addr) !=
      UC_ERR_OK) {
    return false;
  }
  // A block translated before the hook would run past it.
  uc_ctl_remove_cache(uc.get(), addr, std::uint64_t{addr} + 4U);
  return true;
}

// At a run's start, on the engine it runs on: the hooks of the pauses and
// the probe, and no keeping of that engine for another core.
void EmuCore::Impl::installPauseHooks() {
  if (!pauseHooks.empty()) {
    keepEngine = false;
  }
  for (auto& [addr, hook] : pauseHooks) {
    check(addPauseHook(addr, hook) ? UC_ERR_OK : UC_ERR_HOOK, "watch an instruction");
  }
  installProbeHooks();
}

void EmuCore::Impl::installProbeHooks() {
  probeHooks.clear();
  if (probe == nullptr) {
    return;
  }
  keepEngine = false;
  for (const AddressRange& range : probeRanges) {
    uc_hook hook = 0;
    check(uc_hook_add(uc.get(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&onProbe), this, range.first, range.last),
          "watch memory");
    probeHooks.push_back(hook);
  }
  if (probeExactPc) {
    // The engine knows the pc only at block starts; a hook on each
    // instruction tells which one makes an access. Not the loop page, whose
    // delay loop touches no memory.
    uc_hook hook = 0;
    check(uc_hook_add(uc.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onProbeCode), this, 0,
                      std::uint64_t{kLoopPageBase} - 1U),
          "follow instructions");
    probeHooks.push_back(hook);
  }
  // Translated before the hooks, blocks would not call them.
  dropTranslations();
}

void EmuCore::Impl::onPauseCode(uc_engine* /*uc*/, std::uint64_t address, std::uint32_t /*size*/, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  const auto addr = static_cast<std::uint32_t>(address);
  Run& run = self->r;
  if (run.pauseSkipAt == addr && run.pauseSkipDepth == run.frames.size()) {
    run.pauseSkipAt.reset();  // the execution the core stopped before, going on
    return;
  }
  if (self->pausePending || run.stop) {
    return;
  }
  const std::uint64_t hit = ++run.hits[addr];
  if (self->pauser == nullptr || !self->pauser->wanted(addr, hit)) {
    return;
  }
  run.pauseSkipAt = addr;
  run.pauseSkipDepth = run.frames.size();
  // The block this instruction lies in is charged: the rest of it, when the
  // core goes on here, is not charged again.
  run.resumeAt = addr;
  self->pausePending = EmuPause{EmuPause::Kind::Instruction, addr, hit};
  self->hot = true;
  uc_emu_stop(self->uc.get());
}

void EmuCore::Impl::pauseAtBlock(std::uint32_t addr, EmuPause::Kind kind) {
  if (kind == EmuPause::Kind::Time) {
    r.pauseAt = kNever;
  } else {
    r.pauseWanted = false;
  }
  pausePending = EmuPause{kind, addr, 0};
  hot = true;
  // A block entered straight from the one before (chained translations,
  // as a debugger's hooks make them) has not written the PC back.
  setPc(addr);
  uc_emu_stop(uc.get());
}

void EmuCore::Impl::takePause() {
  const EmuPause at = *pausePending;
  pausePending.reset();
  if (pauser != nullptr) {
    pauser->paused(*owner, at);
  }
  hot = true;
}

bool EmuCore::Impl::interruptNow() {
  const std::uint32_t pc = readReg(UC_ARM_REG_PC) & ~1U;
  if (!board().nvic().nextToTake(board().primask())) {
    return false;
  }
  // Stopped inside a charged block, the exception returns to the rest of it
  // as to a block it pre-empted; at a block start, that block is charged
  // when the handler returns to it.
  deliver(pc, r.resumeAt == pc);
  return true;
}

void EmuCore::Impl::onProbeCode(uc_engine* /*uc*/, std::uint64_t address, std::uint32_t /*size*/, void* ctx) {
  static_cast<Impl*>(ctx)->probePc = static_cast<std::uint32_t>(address);
}

void EmuCore::Impl::onProbe(uc_engine* /*uc*/, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  if (self->probe == nullptr) {
    return;
  }
  try {
    MemoryAccess a;
    a.pc = self->probeExactPc ? self->probePc : self->readReg(UC_ARM_REG_PC) & ~1U;
    a.addr = static_cast<std::uint32_t>(address);
    a.size = static_cast<unsigned>(size);
    a.write = type == UC_MEM_WRITE;
    a.exception = self->r.frames.empty() ? 0U : self->r.frames.back().exception;
    a.primask = self->board().primask();
    if (a.write) {
      a.value = static_cast<std::uint32_t>(value);
    } else if (inRange(a.addr, a.size, chip::kSramBase, chip::kSramSize)) {
      std::memcpy(&a.value, self->hooks->sram.get() + (a.addr - chip::kSramBase), std::min(a.size, 4U));
    } else {
      a.value = self->board().bus().peek(a.addr, 8 * std::min(a.size, 4U)).value_or(0);
    }
    self->probe->access(a);
  } catch (...) {
    self->r.error = std::current_exception();
    self->stopEngine();
  }
}

// ------------------------------------------------------------- EmuCore

void EmuCore::setPauser(EmuPauser* pauser) {
  impl_->pauser = pauser;
  impl_->owner = this;
}

bool EmuCore::pauseBefore(std::uint32_t addr, bool on) {
  Impl& m = *impl_;
  addr &= ~1U;
  if (!inFlash(addr) && !inRange(addr, 2, chip::kSramBase, chip::kSramSize)) {
    return false;
  }
  const auto it = m.pauseHooks.find(addr);
  if (!on) {
    if (it != m.pauseHooks.end()) {
      if (m.uc && it->second != 0) {
        uc_hook_del(m.uc.get(), it->second);
      }
      m.pauseHooks.erase(it);
      if (m.r.pauseSkipAt == addr) {
        m.r.pauseSkipAt.reset();
      }
    }
    return true;
  }
  if (it != m.pauseHooks.end()) {
    return true;
  }
  uc_hook hook = 0;
  if (m.uc && m.r.board != nullptr) {
    if (!m.addPauseHook(addr, hook)) {
      return false;
    }
    m.keepEngine = false;
  }
  m.pauseHooks.emplace(addr, hook);
  return true;
}

void EmuCore::requestPause() {
  impl_->r.pauseWanted = true;
  impl_->hot = true;
}

void EmuCore::pauseAt(Cycles t) {
  Impl& m = *impl_;
  if (m.r.board == nullptr) {
    m.firstPauseAt = t;
    return;
  }
  m.r.pauseAt = t;
  m.hot = true;  // the next block looks at the new budget
}

bool EmuCore::interruptNow() { return impl_->r.board != nullptr && impl_->interruptNow(); }

DebugPlace EmuCore::pausePlace() const {
  const Impl& m = *impl_;
  const std::uint32_t pc = m.readReg(UC_ARM_REG_PC) & ~1U;
  // At a block the core charged already, it began before now.
  return DebugPlace{m.r.resumeAt == pc ? m.r.blockStart : m.r.board->now(), pc};
}

unsigned EmuCore::currentException() const {
  return impl_->r.frames.empty() ? 0U : impl_->r.frames.back().exception;
}

void EmuCore::setProbe(EmuProbe* probe, std::vector<AddressRange> ranges, bool exactPc) {
  Impl& m = *impl_;
  if (m.uc) {
    for (const uc_hook hook : m.probeHooks) {
      uc_hook_del(m.uc.get(), hook);
    }
  }
  m.probeHooks.clear();
  m.probe = probe;
  m.probeRanges = std::move(ranges);
  m.probeExactPc = probe != nullptr && exactPc;
  m.owner = this;
  if (m.uc && m.r.board != nullptr) {
    m.installProbeHooks();
  }
}

}  // namespace tw::board
