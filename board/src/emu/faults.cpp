// Faults and dead ends, and how they read: accesses outside the memory map,
// undefined instructions and the invalid state, breakpoints; the fault
// status they leave in the system control block, the configurable fault or
// the hard fault they raise and the lockup when that faults too; and the
// firmware's own endless loops that nothing can leave.
#include <algorithm>

#include "impl.h"

namespace tw::board {

using namespace emu;

namespace {

// The default memory map's execute-never regions: peripherals, devices and
// the system region.
bool executeNever(std::uint32_t addr) {
  return (addr >= 0x40000000U && addr < 0x60000000U) || addr >= 0xA0000000U;
}

bool isFault(unsigned exception) { return exception >= kHardFault && exception <= kUsageFault; }

}  // namespace

bool EmuCore::Impl::onInvalidMemory(uc_engine* /*uc*/, uc_mem_type type, std::uint64_t address, int /*size*/,
                                    std::int64_t /*value*/, void* ctx) {
  auto* self = static_cast<Hooks*>(ctx)->self;
  self->hot = true;
  const auto addr = static_cast<std::uint32_t>(address);
  const char* cause = "access outside the memory map";
  if (inRange(addr, 1, kLoopPageBase, kLoopPageSize) || inRange(addr, 1, kSpacerBase, kSpacerSize)) {
    // The loop page and the spacer are none of the program's business.
    type = type == UC_MEM_READ_PROT    ? UC_MEM_READ_UNMAPPED
           : type == UC_MEM_WRITE_PROT ? UC_MEM_WRITE_UNMAPPED
           : type == UC_MEM_FETCH_PROT ? UC_MEM_FETCH_UNMAPPED
                                       : type;
  }
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      cause = "read outside the memory map";
      break;
    case UC_MEM_WRITE_UNMAPPED:
      cause = "write outside the memory map";
      break;
    case UC_MEM_FETCH_UNMAPPED:
      cause = "instruction fetch outside the memory map";
      break;
    case UC_MEM_WRITE_PROT:
      cause = "write to read-only memory";
      break;
    case UC_MEM_FETCH_PROT:
      cause = "instruction fetch from memory that holds no code";
      break;
    default:
      break;
  }
  // A fetch where nothing executes is a memory management fault, from where
  // nothing answers a bus fault; a data access is a precise bus fault with
  // its address.
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  self->r.pendingFault = !fetch ? Fault{cause, addr, kBusFault, fsr::kPreciseErr | fsr::kBfarValid, addr}
                         : executeNever(addr) ? Fault{cause, addr, kMemManage, fsr::kIaccViol}
                                              : Fault{cause, addr, kBusFault, fsr::kIBusErr};
  return false;
}

// Usage faults are disabled at reset, so this one escalates unless enabled.
EmuCore::Impl::Fault EmuCore::Impl::invalidState(std::uint32_t pc) {
  return Fault{"instruction with EPSR.T clear (an invalid state usage fault, escalated to hard fault)", pc,
               kUsageFault, fsr::kInvState};
}

// The emulator refuses a fetch from an execute-never region itself.
EmuCore::Impl::Fault EmuCore::Impl::prefetchAbort(std::uint32_t pc) {
  return executeNever(pc)
             ? Fault{"instruction fetch from execute-never memory", pc, kMemManage, fsr::kIaccViol}
             : Fault{"instruction fetch outside the memory map", pc, kBusFault, fsr::kIBusErr};
}

// The fault behind an emulator that stopped with `err` at `pc` and left no
// fault of its own; none when it stopped as asked.
std::optional<EmuCore::Impl::Fault> EmuCore::Impl::stopFault(uc_err err, std::uint32_t pc) const {
  if (err == UC_ERR_INSN_INVALID) {
    // With EPSR.T clear the core decodes nothing: whatever is there, it is
    // the state that is invalid.
    const bool thumbState = (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0;
    return thumbState ? Fault{"undefined instruction", pc, kUsageFault, fsr::kUndefInstr} : invalidState(pc);
  }
  if (err != UC_ERR_OK) {
    return Fault{std::string("emulation error (") + uc_strerror(err) + ")", pc};
  }
  return std::nullopt;
}

// A configurable fault is taken when SHCSR enables it and its group
// priority pre-empts; otherwise it escalates to the hard fault, and a fault
// the hard fault cannot pre-empt locks the core up.
void EmuCore::Impl::takeFault(const Fault& f, std::uint32_t returnAddr) {
  board().halt(HaltKind::Fault, f.cause + " at " + hex(f.addr), f.addr, false);
  Nvic& nvic = board().nvic();
  board().scb().recordFault(f.status, f.faultAddress);
  const int execution = nvic.executionPriority((readReg(UC_ARM_REG_PRIMASK) & 1U) != 0);
  unsigned exception = f.exception;
  bool forced = f.forced;
  if (exception != kHardFault &&
      !(nvic.faultEnabled(exception) && nvic.groupPriority(nvic.priorityOf(exception)) < execution)) {
    exception = kHardFault;
    forced = true;
  }
  if (nvic.priorityOf(exception) >= execution) {
    dbg.faultKind = DebugStop::Fault::Other;
    board().halt(HaltKind::Fault, "lockup: " + f.cause + " inside the hard fault handler", f.addr);
    r.stop = true;
    return;
  }
  if (forced) {
    board().scb().recordHardFault(fsr::kForced);
  }
  if (debugging) {
    // The debugger sees the faulting instruction, with the fault status
    // recorded, before the fault's handler.
    pauseAfterHalt(debugFault(f), false);
    if (board().stopRequested()) {
      r.stop = true;
      return;
    }
    returnAddr = readReg(UC_ARM_REG_PC) & ~1U;
  }
  r.lastFault = f;
  nvic.pendSystem(exception);
  if (!enter(exception, returnAddr, false)) {
    r.stop = true;
  }
}

void EmuCore::Impl::breakpoint(std::uint32_t pc) {
  const std::uint32_t insn = readWord(pc & ~3U).value_or(0) >> (8 * (pc & 2U));
  const std::uint32_t immediate = insn & 0xFFU;
  constexpr std::uint32_t kSemihostingCall = 0xAB;
  std::optional<std::string> refused;
  if (options.semihosting && immediate == kSemihostingCall) {
    refused = semihost();
    if (!refused) {
      setPc(pc + 2U);
      return;
    }
  }
  const std::uint32_t reason = readReg(UC_ARM_REG_R0) & 0xFFU;
  const std::string& where = symbolName(pc);
  const std::string what = refused ? *refused + " at " + hex(pc)
                           : isNamed(where, options.symbols.halt)
                               ? "breakpoint #" + std::to_string(immediate) + " (" + where + " reason " +
                                     std::to_string(reason) + ")"
                               : "breakpoint #" + std::to_string(immediate) + " in " + where + " at " +
                                     hex(pc) + " (r0 " + std::to_string(reason) + ")";
  if (debugging) {
    // A debugger stops here and, resumed, the bkpt returns.
    board().halt(HaltKind::Breakpoint, what, reason, false);
    dbg.haltsSeen = haltCount();
    DebugStop s = debugStop(DebugStop::Kind::Halt);
    s.halt = HaltKind::Breakpoint;
    s.what = what;
    dbg.bkptAt = pc;
    setPc(pc);
    stopForDebugger(std::move(s), std::nullopt);
    return;
  }
  const bool resume = board().config().resumeBreakpoints;
  board().halt(HaltKind::Breakpoint, what, reason, !resume);
  if (resume) {
    setPc(pc + 2U);
  } else {
    stopEngine();
  }
}

// A loop of the firmware's own that nothing can leave, reported as a hang at
// once: the default handler (with the fault that led there, if one did) and
// the start-up failure loop (with its error code). False for any other loop.
bool EmuCore::Impl::deadEnd(const std::string& sym) {
  if (isNamed(sym, options.symbols.defaultHandler)) {
    std::string what = "endless loop: " + sym;
    std::uint32_t code = 0;
    const bool faulted =
        std::any_of(r.frames.begin(), r.frames.end(), [](const Frame& f) { return isFault(f.exception); });
    if (faulted && r.lastFault) {
      what += " after " + r.lastFault->cause + " at " + hex(r.lastFault->addr);
      code = r.lastFault->addr;
    } else if (!r.frames.empty()) {
      what += " (exception " + std::to_string(r.frames.back().exception) + ")";
    }
    board().halt(HaltKind::Hang, what, code);
    return true;
  }
  if (isNamed(sym, options.symbols.startupHalt)) {
    std::uint32_t code = 0;
    if (startupErrorCode) {
      const std::uint32_t word = readWord(*startupErrorCode & ~3U).value_or(0);
      code = (word >> (8 * (*startupErrorCode & 3U))) & 0xFFU;
    }
    board().halt(HaltKind::Hang, "endless loop: start-up failure loop", code);
    return true;
  }
  return false;
}

}  // namespace tw::board
