// The exception model the emulator leaves to the board: entry (stacking on
// the stack in use, the vector, EPSR.T from its bit 0), return through
// EXC_RETURN to either stack, SVCall at its priority or escalated, and what
// the emulator's own exception codes mean.

#include "impl.h"
#include "tw/board/time.h"

namespace tw::board {

using namespace emu;

namespace {

constexpr std::uint32_t kStackAlignFlag = 1U << 9;
constexpr std::uint32_t kSpsel = 1U << 1;  // CONTROL: thread mode on the process stack

// Interrupt numbers the library reports (its own exception codes).
constexpr std::uint32_t kIntrSvc = 2;  // reported with the PC after the svc
constexpr std::uint32_t kIntrPrefetchAbort = 3;
constexpr std::uint32_t kIntrBreakpoint = 7;
constexpr std::uint32_t kIntrExceptionExit = 8;
constexpr std::uint32_t kIntrInvalidState = 18;  // an instruction with EPSR.T clear

// What exception entry reads: the stacked registers in frame order, then SP
// and xPSR.
constexpr std::array<int, 8> kEntryRegs = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                           UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR};
// What entry and return write, in this order: the flags after the exception
// number (see enter), the PC last.
constexpr std::array<int, 5> kEntryWrites = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_IPSR,
                                             UC_ARM_REG_APSR_NZCV, UC_ARM_REG_PC};
// Return writes these, then the stack pointer and the PC.
constexpr std::array<int, 8> kReturnWrites = {UC_ARM_REG_R0,   UC_ARM_REG_R1,       UC_ARM_REG_R2,
                                              UC_ARM_REG_R3,   UC_ARM_REG_R12,      UC_ARM_REG_LR,
                                              UC_ARM_REG_XPSR, UC_ARM_REG_APSR_NZCV};
constexpr std::array<int, 2> kReturnJump = {UC_ARM_REG_SP, UC_ARM_REG_PC};
constexpr std::uint32_t kFlagsMask = 0xF0000000U;

}  // namespace

void EmuCore::Impl::deliver(std::uint32_t addr, bool prepaid) {
  while (const auto exc = board().nvic().nextToTake(board().primask())) {
    if (!enter(*exc, addr, prepaid)) {
      return;
    }
    addr = readReg(UC_ARM_REG_PC) & ~1U;
    prepaid = false;
    if (board().stopRequested()) {
      stopEngine();
      return;
    }
  }
}

// Stacks the frame and starts the handler; false when the core locked up.
bool EmuCore::Impl::enter(unsigned exc, std::uint32_t returnAddr, bool prepaid) {
  std::array<std::uint32_t, kEntryRegs.size()> regs{};
  readBatch(kEntryRegs, regs);
  // Thread code on the process stack stacks its frame there (SP is that
  // stack then); the handler runs on the main stack.
  const std::uint32_t control = r.frames.empty() ? readReg(UC_ARM_REG_CONTROL) : 0U;
  const bool process = (control & kSpsel) != 0;
  const std::uint32_t sp = regs[6];
  const std::uint32_t xpsr = regs[7];
  const bool realign = (sp & 4U) != 0;
  const std::uint32_t frameAddr = (sp - 32U) & ~4U;
  const std::array<std::uint32_t, 8> frame = {
      regs[0], regs[1], regs[2],    regs[3],
      regs[4], regs[5], returnAddr, (xpsr & ~kStackAlignFlag) | (realign ? kStackAlignFlag : 0U)};
  const std::uint32_t vector = board().nvic().vtor() + 4U * exc;
  const auto handler = readCodeWord(vector);
  if (!handler || !writeFrame(frameAddr, frame.data(), sizeof frame)) {
    dbg.faultKind = DebugStop::Fault::Other;
    board().halt(HaltKind::Fault,
                 !handler ? "lockup: vector " + std::to_string(exc) + " at " + hex(vector) + " unreadable"
                          : "lockup: exception frame at " + hex(frameAddr) + " outside memory",
                 !handler ? vector : frameAddr);
    stopEngine();
    return false;
  }
  std::uint32_t handlerSp = frameAddr;
  if (process) {
    // Entry clears SPSEL; in thread mode still, the core swaps the stack
    // pointers, and the process stack keeps the frame's address.
    writeReg(UC_ARM_REG_CONTROL, control & ~kSpsel);
    writeReg(UC_ARM_REG_PSP, frameAddr);
    handlerSp = readReg(UC_ARM_REG_MSP);
  }
  const std::uint32_t excReturn = !r.frames.empty() ? kExcReturnHandler
                                  : process         ? kExcReturnProcess
                                                    : kExcReturnThread;
  // The translator caches whether the core is in handler mode; writing the
  // flags back with their own value after IPSR makes it look again. EPSR.T
  // comes from bit 0 of the vector, as the PC's bit 0 sets it here.
  writeBatch(kEntryWrites, std::array<std::uint32_t, kEntryWrites.size()>{handlerSp, excReturn, exc,
                                                                          xpsr & kFlagsMask, *handler});
  hookPc = kNoBlock;  // the PC just written says where the core is
  board().nvic().enter(exc);
  dbg.skipBreakAt.reset();  // the handler runs before the instruction stopped at
  ++r.exceptions;
  r.frames.push_back(Frame{exc, prepaid, r.instructions, 0, board().now()});
  if (cov) {
    cov->entered(r.frames.size());
  }
  r.written = kWritesAll;
  level() = Level{};
  nameHandler(exc, *handler);
  r.prevEnd = *handler & ~1U;
  r.lastBlock = kNoBlock;
  r.prepaidAt.reset();
  traceEntry(exc);
  charge(0, kExceptionEntryCycles);
  return true;
}

void EmuCore::Impl::exceptionReturn(std::uint32_t pc) {
  const std::uint32_t excReturn = pc | 1U;
  if (r.frames.empty()) {
    // In thread mode it is an address like any other, in the system region
    // that never executes.
    r.pendingFault = Fault{"exception return outside a handler", excReturn, kMemManage, fsr::kIaccViol};
    uc_emu_stop(uc.get());
    return;
  }
  // Back to a handler only from a nested one, back to the thread only from
  // the last: anything else is an invalid PC.
  const bool toThread = excReturn == kExcReturnThread || excReturn == kExcReturnProcess;
  if (!(toThread ? r.frames.size() == 1 : excReturn == kExcReturnHandler && r.frames.size() > 1)) {
    r.pendingFault = Fault{"exception return to " + hex(excReturn) + " (an invalid PC usage fault)",
                           excReturn, kUsageFault, fsr::kInvPc};
    uc_emu_stop(uc.get());
    return;
  }
  const bool process = excReturn == kExcReturnProcess;
  const std::uint32_t sp = readReg(process ? UC_ARM_REG_PSP : UC_ARM_REG_SP);
  std::array<std::uint32_t, 8> frame{};
  if (!readFrame(sp, frame.data(), sizeof frame)) {
    dbg.faultKind = DebugStop::Fault::Other;
    board().halt(HaltKind::Fault, "lockup: exception frame at " + hex(sp) + " outside memory", sp);
    stopEngine();
    return;
  }
  const Frame f = r.frames.back();
  r.frames.pop_back();
  r.written = kWritesAll;
  const std::uint32_t xpsr = frame[7] & ~kStackAlignFlag;
  writeBatch(kReturnWrites,
             std::array<std::uint32_t, kReturnWrites.size()>{frame[0], frame[1], frame[2], frame[3], frame[4],
                                                             frame[5], xpsr, xpsr & kFlagsMask});
  if (process) {
    // In thread mode now: setting SPSEL swaps to the process stack, which
    // the SP write below then moves past the frame.
    writeReg(UC_ARM_REG_CONTROL, readReg(UC_ARM_REG_CONTROL) | kSpsel);
  }
  writeBatch(kReturnJump, std::array<std::uint32_t, kReturnJump.size()>{
                              sp + 32U + ((frame[7] & kStackAlignFlag) != 0 ? 4U : 0U),
                              (frame[6] & ~1U) | ((xpsr & kEpsrT) != 0 ? 1U : 0U)});
  board().nvic().exit(f.exception);

  countHandlerRun(f);
  r.prepaidAt = f.prepaid ? std::optional<std::uint32_t>(frame[6] & ~1U) : std::nullopt;
  r.prevEnd = frame[6] & ~1U;
  r.lastBlock = kNoBlock;
  charge(0, kExceptionReturnCycles);
  level().nested += board().now() - f.enteredAt;
  traceExit();
}

void EmuCore::Impl::onInterrupt(uc_engine* /*uc*/, std::uint32_t intno, void* ctx) {
  auto* self = static_cast<Hooks*>(ctx)->self;
  // A return may unmask a pending interrupt, and everything here looks at the
  // time.
  self->hot = true;
  try {
    self->commit();
    self->interrupt(intno);
  } catch (...) {
    self->r.error = std::current_exception();
    self->stopEngine();
  }
}

void EmuCore::Impl::interrupt(std::uint32_t intno) {
  const std::uint32_t pc = readReg(UC_ARM_REG_PC);
  // With stale mode flags a branch to EXC_RETURN shows up as a prefetch abort
  // at the magic address instead.
  if (intno == kIntrExceptionExit || (intno == kIntrPrefetchAbort && pc >= kExcReturnFloor)) {
    exceptionReturn(pc);
    return;
  }
  if (intno == kIntrBreakpoint && loop.active && (pc & ~1U) == loop.exit) {
    endLoopCopy();
    return;
  }
  if (intno == kIntrBreakpoint && inRange(pc & ~1U, 2, kLoopPageBase, kLoopPageSize)) {
    r.pendingFault = Fault{"instruction fetch outside the memory map", pc & ~1U, kBusFault, fsr::kIBusErr};
    uc_emu_stop(uc.get());
    return;
  }
  if (intno == kIntrBreakpoint) {
    breakpoint(pc & ~1U);
    return;
  }
  if (intno == kIntrSvc) {
    svcall(pc & ~1U);
    return;
  }
  r.pendingFault = intno == kIntrInvalidState ? invalidState(pc & ~1U)
                   : intno == kIntrPrefetchAbort
                       ? prefetchAbort(pc & ~1U)
                       : Fault{"processor exception " + std::to_string(intno), pc & ~1U};
  uc_emu_stop(uc.get());
}

// An svc takes SVCall at once, at the priority SHPR2 gives it, if its group
// priority is more urgent than the execution priority (PRIMASK raises that
// to 0); otherwise it escalates to the hard fault (HFSR.FORCED), which
// returns after the svc as SVCall would have.
void EmuCore::Impl::svcall(std::uint32_t next) {
  const std::uint32_t at = next - 2U;
  const std::uint32_t insn = readWord(at & ~3U).value_or(0) >> (8 * (at & 2U));
  const std::uint32_t immediate = insn & 0xFFU;
  Nvic& nvic = board().nvic();
  const int priority = nvic.groupPriority(nvic.priorityOf(kSvCall));
  const int execution = nvic.executionPriority((readReg(UC_ARM_REG_PRIMASK) & 1U) != 0);
  if (priority < execution) {
    enter(kSvCall, next, false);
    return;
  }
  r.pendingFault = Fault{"svc #" + std::to_string(immediate) +
                             " escalated to hard fault (SVCall's priority " + std::to_string(priority) +
                             " does not pre-empt execution priority " + std::to_string(execution) + ")",
                         at};
  r.pendingFault->forced = true;
  uc_emu_stop(uc.get());
}

}  // namespace tw::board
