// Fast-forward over idle time: the delay loop's remaining passes (skipped at
// once, or run from a copy without fast-forward), polls of a register that
// cannot change before the next event, and software waits that make no
// progress; and the hang limit that ends a wait nothing can end.
#include <algorithm>
#include <limits>

#include "impl.h"

namespace tw::board {

using namespace emu;

namespace {

// Reads of one register with the same value, as on the host path, before a
// poll counts as idle.
constexpr unsigned kPollStreak = 3;
// Stands for "no register" in hang records of software waits, as on the host.
constexpr std::uint32_t kWaitCode = 0xFFFFFFFFU;

constexpr std::uint32_t kPassCycles = 2 * kEmuInstructionCycles + kEmuTakenBranchCycles;

// Fewer passes than this to go are cheaper run where they are.
constexpr std::uint32_t kLoopMinPasses = 16;

}  // namespace

// ------------------------------------------------------------ the limit

// Nothing the foreground does can change what it waits for before the next
// event, and the loop it waits in comes back to this block start in the same
// state every `period` cycles (0: not known yet). Instruction by instruction
// the wait would run pass after pass until the pass in which the next event
// falls due, or until a pass here finds the limit reached: the passes before
// that are jumped over whole, so that the rest runs, and every access and
// interrupt lands, where it would have. Returns the cycles jumped over.
template <class What>
Cycles EmuCore::Impl::idle(Cycles start, Cycles period, std::uint32_t code, const What& what) {
  Scheduler& sched = board().sched();
  const Cycles limit = start + board().config().hangAfter;
  Cycles jump = 0;
  if (options.skip && period != 0) {
    const Cycles now = sched.now();
    // A pass that starts before the next event sees nothing new.
    std::uint64_t passes = std::numeric_limits<std::uint64_t>::max();
    if (const auto next = sched.nextTime()) {
      passes = *next > now ? (*next - now - 1U) / period : 0;
    }
    // The first pass here at or past the limit reports the hang.
    passes = std::min<std::uint64_t>(passes, limit > now ? (limit - now + period - 1U) / period : 0);
    jump = passes * period;
    if (jump != 0) {
      r.idle += jump;
      sched.advanceTo(now + jump);
    }
  }
  if (sched.now() >= limit && !board().stopRequested()) {
    board().halt(HaltKind::Hang, what(), code);
  }
  return jump;
}

// ------------------------------------------------------------ delay loop

// Where the copy of the delay loop at `addr` starts; made on first use.
std::optional<std::uint32_t> EmuCore::Impl::loopSlot(std::uint32_t addr) {
  const auto it = std::find(loopSlots.begin(), loopSlots.end(), addr);
  if (it != loopSlots.end()) {
    return kLoopPageBase + static_cast<std::uint32_t>(it - loopSlots.begin()) * kLoopSlotSize;
  }
  if ((loopSlots.size() + 1U) * kLoopSlotSize > kLoopPageSize) {
    return std::nullopt;
  }
  // Both instructions are position independent: the branch goes back to the
  // copy's own first one.
  std::array<std::uint16_t, kLoopSlotSize / 2> code = {0, 0, kBkpt, kBkpt};
  if (uc_mem_read(uc.get(), addr, code.data(), 4) != UC_ERR_OK) {
    return std::nullopt;
  }
  const std::uint32_t slot = kLoopPageBase + static_cast<std::uint32_t>(loopSlots.size()) * kLoopSlotSize;
  hooks->loopCopies = true;
  check(uc_mem_protect(uc.get(), kLoopPageBase, kLoopPageSize, UC_PROT_ALL), "open the loop page");
  check(uc_mem_write(uc.get(), slot, code.data(), kLoopSlotSize), "copy a delay loop");
  check(uc_mem_protect(uc.get(), kLoopPageBase, kLoopPageSize, UC_PROT_EXEC), "protect the loop page");
  loopSlots.push_back(addr);
  return slot;
}

// Without fast-forward: this pass (charged already) and the ones after it
// that end before the next event run from the copy; the pass at which the
// event is due starts at the original again, so that it is charged and seen
// there, as it would have been. Only for flash: code in SRAM could change
// under its copy.
void EmuCore::Impl::runLoopCopy(std::uint32_t addr, const BlockInfo& bi) {
  const int reg = UC_ARM_REG_R0 + bi.countdownReg;
  const std::uint32_t count = readReg(reg);
  Scheduler& sched = board().sched();
  std::uint64_t passes = count;
  if (const auto next = sched.nextTime()) {
    // Pass k after this one is charged to now + k * kPassCycles.
    const Cycles ahead = *next > sched.now() ? *next - sched.now() : 0;
    passes = std::min<std::uint64_t>(passes, (ahead + kPassCycles - 1U) / kPassCycles);
  }
  if (count == 0 || passes < kLoopMinPasses) {
    return;
  }
  const auto slot = loopSlot(addr);
  if (!slot) {
    return;
  }
  loop = LoopRun{true,
                 addr,
                 addr + bi.size,
                 *slot + 4U,
                 reg,
                 static_cast<std::uint32_t>(passes),
                 count - static_cast<std::uint32_t>(passes)};
  writeReg(reg, loop.passes);
  setPc(*slot);
}

// The copy has run its passes: charge them, then go on where the original
// would be.
void EmuCore::Impl::endLoopCopy() {
  const LoopRun run = loop;
  loop.active = false;
  r.written = kWritesAll;
  const std::uint64_t more = run.passes - 1U;
  r.emulated += 2 * more;
  charge(2 * more, more * kPassCycles);
  r.blockSeq += more;
  if (cov) {
    cov->repeated(run.block, more);
  }
  r.lastBlock = run.block;
  r.curBlock = run.block;
  r.prevEnd = run.end;
  if (run.rest == 0) {
    setPc(run.end);  // the copy's last pass left the counter and flags as the original's would
    return;
  }
  // The flags as the original's last pass left them: SUBS of 1 from rest + 1,
  // a result that is not zero and borrows nothing.
  const std::uint32_t n = run.rest & 0x80000000U;
  const std::uint32_t v = run.rest == 0x7FFFFFFFU ? 0x10000000U : 0U;
  writeReg(run.reg, run.rest);
  writeReg(UC_ARM_REG_APSR_NZCV, n | 0x20000000U | v);
  setPc(run.block);
}

// The delay loop: its remaining passes change nothing but the counter, so run
// them at once, up to the next scheduled event.
void EmuCore::Impl::skipCountdown(const BlockInfo& bi) {
  const int reg = UC_ARM_REG_R0 + bi.countdownReg;
  const std::uint32_t count = readReg(reg);
  if (count <= 1) {
    return;
  }
  Scheduler& sched = board().sched();
  Cycles room = std::numeric_limits<Cycles>::max();
  if (const auto next = sched.nextTime()) {
    room = *next > sched.now() ? *next - sched.now() : 0;
  }
  // This pass and the last one run as they are.
  const std::uint64_t passes = std::min<std::uint64_t>(count - 1U, room / kPassCycles);
  if (passes == 0) {
    return;
  }
  writeReg(reg, count - static_cast<std::uint32_t>(passes));
  charge(2 * passes, passes * kPassCycles);
  if (cov) {
    cov->repeated(r.curBlock, passes);
  }
}

// ---------------------------------------------------------------- polls

// The same read, of the same value, from the same block pass after pass, with
// the same registers and no device write in between: a poll. (A loop that
// counts its samples is no poll.) Acted on at the next block start, never
// from inside the access.
void EmuCore::Impl::notePoll(std::uint32_t addr, unsigned width, std::uint32_t value) {
  Level& lv = level();
  ++lv.mmio;
  Poll& p = lv.poll;
  const Cycles now = board().now();
  if (p.valid && p.addr == addr && p.value == value && p.block == r.curBlock) {
    if (p.seq != r.blockSeq) {
      p.seq = r.blockSeq;
      // The loop's own time: without the exceptions that came in.
      const Cycles own = now - p.at - (lv.nested - p.nested);
      p.steady = own == p.period;
      p.period = own;
      p.at = now;
      p.nested = lv.nested;
      p.exceptions = r.exceptions;
      p.fired = board().sched().fired();
      p.outside = r.outside;
      const bool quiet = (r.written & (kWritesMemory | kWritesState)) == 0;
      if (p.haveRegs && p.settled && quiet) {
        ++p.streak;  // the CPU is deterministic and the device answered the same
      } else {
        LoopRegs regs = p.regs;
        readRegs(p.haveRegs ? r.written : kWritesAll, regs);
        if (p.haveRegs && regs == p.regs) {
          ++p.streak;
          p.settled = quiet;
        } else {
          p.haveRegs = true;
          p.settled = false;
          p.regs = regs;
          p.streak = 1;
          p.start = now;
        }
      }
      // What this block still runs after the read counts towards the next
      // comparison.
      r.written = inFlash(r.curBlock) ? hotBlocks[(r.curBlock - chip::kFlashBase) / 2].writes : kWritesAll;
    }
  } else {
    p = Poll{true, addr, value, width, r.curBlock, r.blockSeq, 1, now};
    p.at = now;
    p.nested = lv.nested;
    p.exceptions = r.exceptions;
    p.fired = board().sched().fired();
    p.outside = r.outside;
  }
  if (p.streak >= kPollStreak) {
    r.idleAt = r.blockSeq + 1U;
    r.idleDepth = r.frames.size();
    if (options.skip) {
      hot = true;  // the next block goes to the next event
    } else {
      // The next block only checks the hang limit: it can take the common
      // path while it starts before that.
      const Cycles limit = p.start + board().config().hangAfter;
      budget = std::min(budget, limit > now ? limit - now : 0);
    }
  }
}

// The block after a poll's read that found it idle.
void EmuCore::Impl::pollIdle() {
  if (r.idleDepth != r.frames.size()) {
    return;  // an exception came in between: its handler is not the poll
  }
  Poll& p = level().poll;
  // Since the read nothing but events can have changed what the next one
  // does; an event may have changed what it reads, unless the register
  // still shows the same. Otherwise that pass runs.
  bool same = p.outside == r.outside && p.exceptions == r.exceptions;
  if (same && p.fired != board().sched().fired()) {
    same = board().bus().peek(p.addr, p.width) == p.value;
  }
  p.at += idle(p.start, p.steady && same ? p.period : 0, p.addr, [&] {
    return "polling " + board().describeAddress(p.addr) + ", which reads " + hex(p.value) + " with no change";
  });
}

// ---------------------------------------------------------------- spins

// Reads the registers `mask` names into `regs`, leaving the others.
void EmuCore::Impl::readRegs(RegMask mask, LoopRegs& regs) const {
  mask &= kWritesRegs;
  if (mask == kWritesRegs) {
    regs = loopRegs();
    return;
  }
  std::array<int, kLoopRegs.size()> ids{};
  std::array<void*, kLoopRegs.size()> ptrs{};
  int n = 0;
  for (std::size_t i = 0; i < kLoopRegs.size(); ++i) {
    if (((mask >> i) & 1U) != 0) {
      ids[static_cast<std::size_t>(n)] = kLoopRegs[i];
      ptrs[static_cast<std::size_t>(n)] = &regs[i];
      ++n;
    }
  }
  if (n != 0) {
    check(uc_reg_read_batch(uc.get(), ids.data(), ptrs.data(), n), "read the registers");
  }
}

EmuCore::Impl::LoopRegs EmuCore::Impl::loopRegs() const {
  LoopRegs regs{};
  std::array<void*, kLoopRegs.size()> ptrs{};
  for (std::size_t i = 0; i < regs.size(); ++i) {
    ptrs[i] = &regs[i];
  }
  std::array<int, kLoopRegs.size()> ids = kLoopRegs;
  check(uc_reg_read_batch(uc.get(), ids.data(), ptrs.data(), static_cast<int>(ids.size())),
        "read the registers");
  return regs;
}

// A block that runs again from the very same registers, without writing
// memory or touching a device, waits for an interrupt to change memory. With
// no memory access at all it can never leave: the default handler's and the
// start-up failure loop are dead ends at once, any other such loop may still
// leave the handlers work to do.
void EmuCore::Impl::spin(std::uint32_t addr, const BlockInfo& bi) {
  Level& lv = level();
  Spin& s = lv.spin;
  LoopRegs regs = s.regs;
  // Straight after the pass that compared last, only what this block writes
  // can have changed.
  readRegs(s.valid && s.block == addr && s.seq + 1U == r.blockSeq && inFlash(addr) ? bi.writes : kWritesAll,
           regs);
  if (!(s.valid && s.block == addr && s.regs == regs && s.mmio == lv.mmio)) {
    s = Spin{true, addr, regs, lv.mmio, board().now(), r.blockSeq, r.outside};
    return;
  }
  // Each pass is this block and the taken branch back to its start. It
  // touches no device, so it repeats the one before it unless something
  // came in between: an exception, or a write from outside the program.
  const bool repeats = s.seq + 1U == r.blockSeq && s.outside == r.outside;
  const Cycles period = repeats ? bi.instructions * kEmuInstructionCycles + kEmuTakenBranchCycles : 0;
  s.seq = r.blockSeq;
  s.outside = r.outside;
  if (bi.memory) {
    const Cycles jump = idle(s.start, period, kWaitCode,
                             [] { return std::string("software wait loop with nothing left to change it"); });
    if (cov && period != 0) {
      cov->repeated(addr, jump / period);
    }
    return;
  }
  const std::string& sym = symbolName(addr);
  if (!deadEnd(sym)) {
    const Cycles jump = idle(s.start, period, addr, [&sym] { return "endless loop: " + sym; });
    if (cov && period != 0) {
      cov->repeated(addr, jump / period);
    }
  }
}

}  // namespace tw::board
