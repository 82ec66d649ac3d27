// A debugger on the emulated CPU: breakpoints and the ends of single steps as
// code hooks at their addresses, watchpoints as memory hooks, the undoing of
// a watched access through a hook on every instruction (only while a
// watchpoint is set), and the stops they make. Time stays exact: a block is charged once at its start,
// so a stop inside it leaves it charged and the core goes on without charging
// it again, and a stop at a block start comes before the block hook's work.
#include <algorithm>

#include "impl.h"

namespace tw::board {

using namespace emu;

namespace {

// gdb's register order, mapped onto the emulator's.
constexpr std::array<int, EmuCore::kDebugRegisters> kDebugRegs = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,     UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,     UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,       UC_ARM_REG_R12,    UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR,      UC_ARM_REG_MSP,    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
constexpr unsigned kPcIndex = 15;
constexpr unsigned kPrimaskIndex = 19;

bool inSram(std::uint32_t addr, std::uint64_t size) {
  return inRange(addr, size, chip::kSramBase, chip::kSramSize);
}
bool inWindows(std::uint32_t addr, std::uint64_t size) {
  return inRange(addr, size, chip::kPeriphBase, chip::kPeriphSize) ||
         inRange(addr, size, chip::kScsBase, chip::kScsSize);
}

// The widest access that fits `addr`'s alignment and what is left, as the
// program itself would read a device register.
unsigned accessBytes(std::uint32_t addr, std::size_t left) {
  if ((addr & 3U) == 0 && left >= 4) {
    return 4;
  }
  if ((addr & 1U) == 0 && left >= 2) {
    return 2;
  }
  return 1;
}

bool watches(WatchKind kind, uc_mem_type type) {
  switch (kind) {
    case WatchKind::Write:
      return type == UC_MEM_WRITE;
    case WatchKind::Read:
      return type == UC_MEM_READ;
    case WatchKind::Access:
      return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------- hooks

// A hook on the instruction at `addr`, made once per engine and kept.
bool EmuCore::Impl::hookCode(std::uint32_t addr) {
  const auto it = dbg.codeHooks.find(addr);
  if (it != dbg.codeHooks.end()) {
    it->second.used = ++dbg.hookUses;
    return true;
  }
  if (dbg.codeHooks.size() >= dbg.breaks.size() + kSpareCodeHooks) {
    // The least recently used hook no breakpoint needs.
    auto oldest = dbg.codeHooks.end();
    for (auto h = dbg.codeHooks.begin(); h != dbg.codeHooks.end(); ++h) {
      if (!dbg.breaks.contains(h->first) && dbg.stepTo != h->first &&
          (oldest == dbg.codeHooks.end() || h->second.used < oldest->second.used)) {
        oldest = h;
      }
    }
    if (oldest != dbg.codeHooks.end()) {
      uc_hook_del(uc.get(), oldest->second.hook);
      dbg.codeHooks.erase(oldest);
    }
  }
  uc_hook hook = 0;
  if (uc_hook_add(uc.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onBreak), this, addr, addr) !=
      UC_ERR_OK) {
    return false;
  }
  // A block translated before the hook would run past it.
  uc_ctl_remove_cache(uc.get(), addr, std::uint64_t{addr} + 4U);
  dbg.codeHooks.emplace(addr, CodeHook{hook, ++dbg.hookUses});
  return true;
}

bool EmuCore::Impl::addWatchHook(Watchpoint& w) {
  const int types = w.kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                    : w.kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                                : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  // The hook sees an access by its first address: a wider one may start
  // below the watched bytes.
  const std::uint32_t first = std::max(w.addr - 3U, chip::kSramBase);
  return uc_hook_add(uc.get(), &w.hook, types, reinterpret_cast<void*>(&onWatch), this, first,
                     std::uint64_t{w.addr} + w.length - 1U) == UC_ERR_OK;
}

// Brings the engine's watch hooks to what the debugger wants, before the
// core runs: removed ones go, new ones come.
void EmuCore::Impl::syncWatches() {
  bool added = false;
  auto& ws = dbg.watches;
  for (auto it = ws.begin(); it != ws.end();) {
    if (!it->wanted) {
      if (it->hook != 0) {
        uc_hook_del(uc.get(), it->hook);
      }
      it = ws.erase(it);
      continue;
    }
    if (it->hook == 0) {
      check(addWatchHook(*it) ? UC_ERR_OK : UC_ERR_HOOK, "set a watchpoint");
      added = true;
    }
    ++it;
  }
  if (added) {
    dropTranslations();
  }
  updateCodeHook();
}

// Blocks translated before a hook on every instruction or on memory know
// nothing of it. (Flushing the whole translation cache costs the emulator a
// fraction of a second; dropping the blocks of the code regions does not.)
void EmuCore::Impl::dropTranslations() {
  uc_ctl_remove_cache(uc.get(), chip::kFlashBase, std::uint64_t{chip::kFlashBase} + chip::kFlashSize);
  uc_ctl_remove_cache(uc.get(), chip::kSramBase, std::uint64_t{chip::kSramBase} + chip::kSramSize);
}

// A new engine: none of the hooks of the last one are on it.
void EmuCore::Impl::installDebugHooks() {
  dbg.codeHooks.clear();
  for (const std::uint32_t addr : dbg.breaks) {
    check(hookCode(addr) ? UC_ERR_OK : UC_ERR_HOOK, "set a breakpoint");
  }
  for (Watchpoint& w : dbg.watches) {
    w.hook = 0;
  }
  dbg.codeHook = 0;
  dbg.storeLog = 0;
  syncWatches();
}

// The hook on every instruction costs the translator its speed: it is there
// only while a watchpoint needs it.
void EmuCore::Impl::updateCodeHook() {
  const bool wanted = debugging && !dbg.watches.empty();
  if (wanted && dbg.codeHook == 0) {
    // Not the loop page: a delay loop's copy runs as one with its original.
    check(uc_hook_add(uc.get(), &dbg.codeHook, UC_HOOK_CODE, reinterpret_cast<void*>(&onCode), this, 0,
                      std::uint64_t{kLoopPageBase} - 1U),
          "hook every instruction");
    dropTranslations();
  } else if (!wanted && dbg.codeHook != 0) {
    uc_hook_del(uc.get(), dbg.codeHook);
    dbg.codeHook = 0;
  }
  const bool logging = debugging && !dbg.watches.empty();
  if (logging && dbg.storeLog == 0) {
    check(uc_hook_add(uc.get(), &dbg.storeLog, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&onStore), this,
                      chip::kSramBase, std::uint64_t{chip::kSramBase} + chip::kSramSize - 1U),
          "log stores");
    dropTranslations();
  } else if (!logging && dbg.storeLog != 0) {
    uc_hook_del(uc.get(), dbg.storeLog);
    dbg.storeLog = 0;
  }
}

void EmuCore::Impl::detach() {
  for (const auto& [addr, hook] : dbg.codeHooks) {
    uc_hook_del(uc.get(), hook.hook);
  }
  for (const Watchpoint& w : dbg.watches) {
    if (w.hook != 0) {
      uc_hook_del(uc.get(), w.hook);
    }
  }
  dbg.codeHooks.clear();
  dbg.breaks.clear();
  dbg.watches.clear();
  dbg.stepping = false;
  debugging = false;
  updateCodeHook();
  dbg = Debug{};
}

void EmuCore::Impl::stopForDebugger(DebugStop stop, std::optional<std::uint32_t> resumeAt) {
  dbg.pending = std::move(stop);
  r.resumeAt = resumeAt;
  hot = true;
  uc_emu_stop(uc.get());
}

// At a block start, before the block hook's work: what asks the core to
// stop there. A step that has run its instruction ends here when the next
// one starts a block. The engine's PC is written here: a block entered
// straight from the one before (chained translations) has not written it
// back, and the core would stop, and go on, at the start of that one (a step
// over a taken branch that never moves).
bool EmuCore::Impl::debugBlock(std::uint32_t addr) {
  if (dbg.pending) {
    uc_emu_stop(uc.get());
    return true;
  }
  std::optional<DebugStop::Kind> kind;
  if (dbg.stepping && !dbg.stepStarted) {
    dbg.stepStarted = true;  // the block of the instruction to step
  } else if (dbg.stepping) {
    kind = DebugStop::Kind::Step;
  } else if (dbg.interrupt != nullptr && dbg.interrupt->load(std::memory_order_relaxed)) {
    kind = DebugStop::Kind::Interrupt;
  }
  if (!kind) {
    return false;
  }
  setPc(addr);
  dbg.beforeCharge = true;
  stopForDebugger(debugStop(*kind), r.resumeAt);
  return true;
}

void EmuCore::Impl::onCode(uc_engine* /*uc*/, std::uint64_t address, std::uint32_t /*size*/, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  const auto addr = static_cast<std::uint32_t>(address);
  Debug& d = self->dbg;
  if (d.pending) {
    return;
  }
  if (!d.watches.empty()) {
    d.insnAt = addr;
    self->readBatch(kLoopRegs, d.insnRegs);
    d.stores.clear();
    if (d.skipWatchAt != addr) {
      d.skipWatchAt.reset();
    }
  }
}

void EmuCore::Impl::onBreak(uc_engine* /*uc*/, std::uint64_t address, std::uint32_t /*size*/, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  const auto addr = static_cast<std::uint32_t>(address);
  Debug& d = self->dbg;
  if (d.pending) {
    return;
  }
  if (d.skipBreakAt == addr) {
    d.skipBreakAt.reset();  // the hit that stopped the core last
    return;
  }
  if (d.stepping && d.stepStarted && d.stepTo == addr) {
    self->stopForDebugger(debugStop(DebugStop::Kind::Step), addr);
  } else if (d.breaks.contains(addr)) {
    self->stopForDebugger(debugStop(DebugStop::Kind::Breakpoint), addr);
  }
}

void EmuCore::Impl::onWatch(uc_engine* /*uc*/, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t /*value*/, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  Debug& d = self->dbg;
  if (d.pending || d.skipWatchAt == d.insnAt) {
    return;
  }
  const auto first = static_cast<std::uint32_t>(address);
  const std::uint64_t end = address + static_cast<std::uint64_t>(size);
  for (const Watchpoint& w : d.watches) {
    if (w.wanted && watches(w.kind, type) && first < std::uint64_t{w.addr} + w.length && end > w.addr) {
      const WatchKind kind = w.kind == WatchKind::Access ? WatchKind::Access
                             : type == UC_MEM_WRITE      ? WatchKind::Write
                                                         : WatchKind::Read;
      // The instruction finishes before the emulator stops; the run loop
      // then undoes it.
      self->stopForDebugger(debugStop(DebugStop::Kind::Watch, kind, std::max(first, w.addr)), d.insnAt);
      return;
    }
  }
}

// Before a store to SRAM lands: what it overwrites.
void EmuCore::Impl::onStore(uc_engine* uc, uc_mem_type /*type*/, std::uint64_t address, int size,
                            std::int64_t /*value*/, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  Debug::Store s{static_cast<std::uint32_t>(address), {}, std::min(static_cast<unsigned>(size), 8U)};
  if (uc_mem_read(uc, s.addr, s.old.data(), s.size) == UC_ERR_OK) {
    self->dbg.stores.push_back(s);
  }
}

// Takes back the instruction a watched access stopped: its stores, newest
// first, and the registers it started from. It runs again when the core
// goes on, that time without stopping for the access.
void EmuCore::Impl::undoInstruction() {
  for (auto it = dbg.stores.rbegin(); it != dbg.stores.rend(); ++it) {
    uc_mem_write(uc.get(), it->addr, it->old.data(), it->size);
  }
  dbg.stores.clear();
  writeBatch(kLoopRegs, dbg.insnRegs);
  setPc(dbg.insnAt);
  dbg.skipWatchAt = dbg.insnAt;
}

// ------------------------------------------------------------ stops

std::uint64_t EmuCore::Impl::haltCount() const {
  std::uint64_t n = 0;
  for (const HaltRecord& h : r.board->halts()) {
    n += h.count;
  }
  return n;
}

// Hands the halted core to the debugger; false when the run is to end.
bool EmuCore::Impl::pause(const DebugStop& stop) {
  commit();
  dbg.stepping = false;
  dbg.stepStarted = false;
  dbg.stepTo.reset();
  const std::uint32_t pc = readReg(UC_ARM_REG_PC) & ~1U;
  dbg.place = DebugPlace{dbg.beforeCharge ? board().now() : r.blockStart, pc};
  dbg.beforeCharge = false;
  const std::uint64_t restores = dbg.restores;
  const DebugResume how = dbg.debugger->stopped(*owner, stop);
  // Gone back to a snapshot, the run goes on from it exactly as it went:
  // nothing of this stop applies to it, and nothing changed from outside.
  const bool restored = dbg.restores != restores;
  // What the debugger may have changed: registers, memory, the mask.
  r.written = kWritesAll;
  if (!restored) {
    ++r.outside;
  }
  r.readPrimask = true;
  hot = true;
  switch (how) {
    case DebugResume::Continue:
      break;
    case DebugResume::Step:
      dbg.stepping = true;
      break;
    case DebugResume::Kill:
    case DebugResume::PowerUp:
      board().requestStop(StopReason::Requested);
      return false;
    case DebugResume::Detach:
      detach();
      return true;
  }
  const std::uint32_t now = readReg(UC_ARM_REG_PC) & ~1U;
  dbg.skipBreakAt.reset();
  if (restored) {
    // As the snapshot left it.
  } else if (now != pc) {
    r.resumeAt.reset();  // it goes on elsewhere: that block is charged as any
  } else if (stop.kind == DebugStop::Kind::Breakpoint) {
    dbg.skipBreakAt = pc;
  }
  if (dbg.stepping) {
    // The instruction after this one, where a step that does not branch
    // ends; 32-bit Thumb encodings start with 0b11101, 0b11110 or 0b11111.
    const std::uint32_t half = readCodeWord(now & ~3U).value_or(0) >> (8 * (now & 2U));
    const std::uint32_t next = now + ((half & 0xF800U) >= 0xE800U ? 4U : 2U);
    if (inFlash(next) || inSram(next, 2)) {
      dbg.stepTo = next;
      check(hookCode(next) ? UC_ERR_OK : UC_ERR_HOOK, "set a step's end");
    }
  }
  syncWatches();
  return true;
}

// A halt the board recorded since the debugger last heard of one: the last
// of them, with what it says.
void EmuCore::Impl::pauseAfterHalt(const DebugStop::Fault kind, bool final) {
  const std::uint64_t n = haltCount();
  if (n == dbg.haltsSeen) {
    return;
  }
  dbg.haltsSeen = n;
  const auto& halts = r.board->halts();
  const auto last = std::max_element(
      halts.begin(), halts.end(), [](const HaltRecord& a, const HaltRecord& b) { return a.lastT < b.lastT; });
  DebugStop s = debugStop(DebugStop::Kind::Halt);
  s.halt = last->kind;
  s.what = last->what;
  s.fault = last->kind == HaltKind::Fault ? kind : DebugStop::Fault::None;
  s.final = final;
  pause(s);
}

// ------------------------------------------------------------- EmuCore

void EmuCore::attach(EmuDebugger* debugger, const std::atomic<bool>* interrupt) {
  Impl& m = *impl_;
  if (m.uc && m.debugging) {
    m.detach();
  }
  m.dbg = Impl::Debug{};
  m.keepEngine = false;  // it may get a debugger's hooks
  m.dbg.debugger = debugger;
  m.owner = this;
  m.dbg.interrupt = interrupt;
  m.debugging = debugger != nullptr;
}

std::optional<std::uint32_t> EmuCore::debugRegister(unsigned n) const {
  if (!impl_->uc || n >= kDebugRegisters) {
    return std::nullopt;
  }
  return impl_->readReg(kDebugRegs[n]);
}

bool EmuCore::setDebugRegister(unsigned n, std::uint32_t value) {
  Impl& m = *impl_;
  if (!m.uc || n >= kDebugRegisters) {
    return false;
  }
  if (n == kPcIndex) {
    // The state bit stays as xPSR has it.
    value = (value & ~1U) | ((m.readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0 ? 1U : 0U);
  }
  if (uc_reg_write(m.uc.get(), kDebugRegs[n], &value) != UC_ERR_OK) {
    return false;
  }
  if (n == kPrimaskIndex) {
    m.r.readPrimask = true;
  }
  m.r.written = kWritesAll;
  ++m.r.outside;
  return true;
}

bool EmuCore::debugRead(std::uint32_t addr, std::span<std::uint8_t> out) {
  Impl& m = *impl_;
  if (!m.uc) {
    return false;
  }
  std::size_t i = 0;
  while (i < out.size()) {
    const std::uint64_t at = std::uint64_t{addr} + i;
    if (at > 0xFFFFFFFFU) {
      return false;
    }
    const auto a = static_cast<std::uint32_t>(at);
    const std::size_t left = out.size() - i;
    if (inFlash(a) || inSram(a, 1)) {
      const std::uint32_t end =
          inFlash(a) ? chip::kFlashBase + chip::kFlashSize : chip::kSramBase + chip::kSramSize;
      const std::size_t n = std::min<std::size_t>(left, end - a);
      if (uc_mem_read(m.uc.get(), a, out.data() + i, n) != UC_ERR_OK) {
        return false;
      }
      i += n;
      continue;
    }
    if (m.r.board == nullptr || !inWindows(a, 1)) {
      return false;
    }
    const unsigned bytes = accessBytes(a, left);
    const auto v = m.board().bus().peek(a, 8 * bytes);
    if (!v) {
      return false;
    }
    for (unsigned b = 0; b < bytes; ++b) {
      out[i + b] = static_cast<std::uint8_t>(*v >> (8 * b));
    }
    i += bytes;
  }
  return true;
}

bool EmuCore::debugWrite(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  Impl& m = *impl_;
  if (!m.uc || bytes.empty()) {
    return bytes.empty();
  }
  if (inSram(addr, bytes.size())) {
    if (uc_mem_write(m.uc.get(), addr, bytes.data(), bytes.size()) != UC_ERR_OK) {
      return false;
    }
    // Code there may have changed under its decoded and translated blocks.
    m.r.ramBlocks.clear();
    uc_ctl_remove_cache(m.uc.get(), addr, std::uint64_t{addr} + bytes.size());
    m.r.written = kWritesAll;
    ++m.r.outside;
    return true;
  }
  if (m.r.board == nullptr || !inWindows(addr, bytes.size())) {
    return false;
  }
  Bus& bus = m.board().bus();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!bus.mapped(addr + static_cast<std::uint32_t>(i))) {
      return false;  // no write half done, and no bus fault for the run
    }
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint32_t a = addr + static_cast<std::uint32_t>(i);
    const unsigned n = accessBytes(a, bytes.size() - i);
    std::uint32_t v = 0;
    for (unsigned b = 0; b < n; ++b) {
      v |= std::uint32_t{bytes[i + b]} << (8 * b);
    }
    bus.write(a, v, 8 * n);
    i += n;
  }
  Impl::Level& lv = m.level();
  ++lv.mmio;
  lv.poll.valid = false;
  return true;
}

bool EmuCore::setBreakpoint(std::uint32_t addr, bool on) {
  Impl& m = *impl_;
  addr &= ~1U;
  if (!inFlash(addr) && !inSram(addr, 2)) {
    return false;
  }
  if (!on) {
    m.dbg.breaks.erase(addr);  // its hook stays for the next insertion
    return true;
  }
  if (m.dbg.breaks.contains(addr)) {
    return true;
  }
  if (m.dbg.breaks.size() >= Impl::kMaxBreakpoints) {
    return false;
  }
  m.dbg.breaks.insert(addr);
  if (m.uc && !m.hookCode(addr)) {
    m.dbg.breaks.erase(addr);
    return false;
  }
  return true;
}

bool EmuCore::setWatchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on) {
  Impl& m = *impl_;
  if (length == 0 || !inSram(addr, length)) {
    return false;
  }
  auto& ws = m.dbg.watches;
  const auto it = std::find_if(ws.begin(), ws.end(), [&](const Impl::Watchpoint& w) {
    return w.addr == addr && w.length == length && w.kind == kind;
  });
  // Hooks change when the core next runs (syncWatches).
  if (!on) {
    if (it != ws.end()) {
      it->wanted = false;
    }
    return true;
  }
  if (it != ws.end()) {
    it->wanted = true;
    return true;
  }
  const auto wanted = std::count_if(ws.begin(), ws.end(), [](const Impl::Watchpoint& w) { return w.wanted; });
  if (static_cast<std::size_t>(wanted) >= Impl::kMaxWatchpoints) {
    return false;
  }
  ws.push_back(Impl::Watchpoint{addr, length, kind, 0, true});
  return true;
}

Cycles EmuCore::debugNow() const { return impl_->r.board != nullptr ? impl_->r.board->now() : 0; }

DebugPlace EmuCore::debugPlace() const { return impl_->dbg.place; }

Board* EmuCore::debugBoard() const { return impl_->r.board; }

}  // namespace tw::board
