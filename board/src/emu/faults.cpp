// Faults and dead ends, and how they read: accesses outside the memory map,
// undefined instructions and the invalid state, breakpoints, the hard fault
// they escalate to and the lockup when that faults too; and the firmware's own
// endless loops that nothing can leave.
#include <algorithm>

#include "impl.h"

namespace tw::board {

using namespace emu;

bool EmuCore::Impl::onInvalidMemory(uc_engine* /*uc*/, uc_mem_type type, std::uint64_t address, int /*size*/,
                                    std::int64_t /*value*/, void* ctx) {
  auto* self = static_cast<Impl*>(ctx);
  self->hot = true;
  const auto addr = static_cast<std::uint32_t>(address);
  const char* cause = "access outside the memory map";
  if (inRange(addr, 1, kLoopPageBase, kLoopPageSize)) {
    // The loop page is none of the program's business.
    type = type == UC_MEM_READ_PROT    ? UC_MEM_READ_UNMAPPED
           : type == UC_MEM_WRITE_PROT ? UC_MEM_WRITE_UNMAPPED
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
  self->r.pendingFault = Fault{cause, addr};
  return false;
}

// Usage faults are disabled at reset, so this one escalates.
EmuCore::Impl::Fault EmuCore::Impl::invalidState(std::uint32_t pc) {
  return Fault{"instruction with EPSR.T clear (an invalid state usage fault, escalated to hard fault)", pc};
}

// The fault behind an emulator that stopped with `err` at `pc` and left no
// fault of its own; none when it stopped as asked.
std::optional<EmuCore::Impl::Fault> EmuCore::Impl::stopFault(uc_err err, std::uint32_t pc) const {
  if (err == UC_ERR_INSN_INVALID) {
    // With EPSR.T clear the core decodes nothing: whatever is there, it is
    // the state that is invalid.
    const bool thumbState = (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0;
    return thumbState ? Fault{"undefined instruction", pc} : invalidState(pc);
  }
  if (err != UC_ERR_OK) {
    return Fault{std::string("emulation error (") + uc_strerror(err) + ")", pc};
  }
  return std::nullopt;
}

void EmuCore::Impl::takeFault(const Fault& f, std::uint32_t returnAddr) {
  board().halt(HaltKind::Fault, f.cause + " at " + hex(f.addr), f.addr, false);
  const bool inHardFault = std::any_of(r.frames.begin(), r.frames.end(),
                                       [](const Frame& fr) { return fr.exception == kHardFault; });
  if (inHardFault) {
    board().halt(HaltKind::Fault, "lockup: " + f.cause + " inside the hard fault handler", f.addr);
    r.stop = true;
    return;
  }
  r.lastFault = f;
  board().nvic().raiseHardFault();
  if (!enter(kHardFault, returnAddr, false)) {
    r.stop = true;
  }
}

void EmuCore::Impl::breakpoint(std::uint32_t pc) {
  const std::uint32_t insn = readWord(pc & ~3U).value_or(0) >> (8 * (pc & 2U));
  const std::uint32_t immediate = insn & 0xFFU;
  const std::uint32_t reason = readReg(UC_ARM_REG_R0) & 0xFFU;
  const std::string& where = symbolName(pc);
  const std::string what = isNamed(where, options.symbols.halt)
                               ? "breakpoint #" + std::to_string(immediate) + " (" + where + " reason " +
                                     std::to_string(reason) + ")"
                               : "breakpoint #" + std::to_string(immediate) + " in " + where + " at " +
                                     hex(pc) + " (r0 " + std::to_string(reason) + ")";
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
    const bool faulted = std::any_of(r.frames.begin(), r.frames.end(),
                                     [](const Frame& f) { return f.exception == kHardFault; });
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
