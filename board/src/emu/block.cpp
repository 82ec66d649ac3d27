// The block hook, called before every translated block runs: the cache of
// decoded blocks, the common path that charges a block and returns, and the
// full path that charges it, re-reads the mask, asks the idle rules and
// delivers whatever exception has become takeable.
#include "impl.h"

namespace tw::board {

using namespace emu;

inline const BlockInfo& EmuCore::Impl::blockInfo(std::uint32_t addr, std::uint32_t size) {
  BlockInfo* slot = nullptr;
  if (inFlash(addr)) {
    slot = &flashBlocks[(addr - chip::kFlashBase) / 2];
  } else {
    slot = &r.ramBlocks[addr];
  }
  if (slot->size != size || size == 0) {
    std::vector<std::uint8_t> code(size);
    if (size != 0 && uc_mem_read(uc.get(), addr, code.data(), size) != UC_ERR_OK) {
      code.clear();
    }
    *slot = decodeBlock(addr, code);
    if (inFlash(addr)) {
      hotBlocks[(addr - chip::kFlashBase) / 2] =
          HotBlock{slot->size, static_cast<std::uint16_t>(slot->instructions),
                   !slot->masks && slot->countdownReg < 0 && slot->instructions <= 0xFFFFU, slot->stores,
                   slot->writes};
    }
  }
  return *slot;
}

void EmuCore::Impl::onBlock(uc_engine* /*uc*/, std::uint64_t address, std::uint32_t size, void* ctx) {
  auto* self = static_cast<Hooks*>(ctx)->self;
  const auto addr = static_cast<std::uint32_t>(address);
  if (!inFlash(addr)) {
    self->r.sramCode = true;
  }
  if (self->pausePending) {
    // A stop asked for in a block hook may not take at once.
    uc_emu_stop(self->uc.get());
    return;
  }
  if (self->debugging && self->debugBlock(addr)) {
    return;
  }
  if (!self->hot && inFlash(addr)) {
    // A block that changes nothing the full path looks at and ends before
    // the next event: charge it and go on.
    const HotBlock& h = self->hotBlocks[(addr - chip::kFlashBase) / 2];
    Run& run = self->r;
    if (h.size == size && h.plain && (addr != run.lastBlock || h.stores)) {
      const Cycles c =
          h.instructions * kEmuInstructionCycles + (addr != run.prevEnd ? kEmuTakenBranchCycles : 0);
      const Cycles pending = self->pendingCycles + c;
      if (pending < self->budget) {
        run.blockStart = run.board->sched().now() + self->pendingCycles;
        self->pendingCycles = pending;
        self->pendingInstructions += h.instructions;
        ++run.blockSeq;
        run.written |= h.writes;
        run.lastBlock = addr;
        run.curBlock = addr;
        run.prevEnd = addr + size;
        if (self->cov) {
          self->cov->block(addr, size, run.frames.size());
        }
        return;
      }
    }
  }
  self->hookPc = addr;
  try {
    self->block(addr, size);
    self->settle();
  } catch (...) {
    self->r.error = std::current_exception();
    self->stopEngine();
  }
  self->hookPc = kNoBlock;
}

void EmuCore::Impl::block(std::uint32_t addr, std::uint32_t size) {
  commit();
  if (r.stop) {
    uc_emu_stop(uc.get());  // in case a register write undid the request
    return;
  }
  // Before the block is charged: it is, once the core goes on.
  if (r.pauseWanted) {
    pauseAtBlock(addr, EmuPause::Kind::Requested);
    return;
  }
  if (board().now() >= r.pauseAt) {
    pauseAtBlock(addr, EmuPause::Kind::Time);
    return;
  }
  if (r.resumeAt) {
    const bool charged = *r.resumeAt == addr;
    r.resumeAt.reset();
    if (charged) {
      return;  // the rest of a block a debugger stopped in
    }
  }
  r.blockStart = board().now();
  const BlockInfo& bi = blockInfo(addr, size);
  traceBlock(addr, bi);
  ++r.blockSeq;
  const bool idleRequest = r.idleAt == r.blockSeq;
  // Code in SRAM may have changed since it was decoded.
  r.written |= inFlash(addr) ? bi.writes : kWritesAll;
  if (r.prepaidAt == addr) {
    // Charged once already, when an exception pre-empted it.
    r.prepaidAt.reset();
  } else {
    r.prepaidAt.reset();
    r.emulated += bi.instructions;
    Cycles c = bi.instructions * kEmuInstructionCycles;
    if (addr != r.prevEnd) {
      c += kEmuTakenBranchCycles;  // the previous block ended in a taken branch
    }
    charge(bi.instructions, c);
    if (cov) {
      cov->block(addr, size, r.frames.size());
    }
  }
  const bool again = addr == r.lastBlock;
  r.lastBlock = addr;
  r.curBlock = addr;
  r.prevEnd = addr + bi.size;
  if (r.readPrimask) {
    board().setPrimask((readReg(UC_ARM_REG_PRIMASK) & 1U) != 0);
    r.readPrimask = false;
  }
  // CPS and MSR end their block, so the next block start sees the new mask.
  r.readPrimask = bi.masks;
  if (board().stopRequested()) {
    stopEngine();
    return;
  }

  if (bi.countdownReg >= 0) {
    level().poll.valid = false;  // a delay between reads: a sampling loop, not a poll
  }
  // Nothing is idle while an exception waits to be taken.
  if (!board().nvic().nextToTake(board().primask())) {
    const std::uint64_t fired = board().sched().fired();
    if (idleRequest) {
      pollIdle();
    } else if (bi.countdownReg >= 0) {
      if (!options.skip) {
        // A step runs one pass's instruction, not the copy's passes.
        if (inFlash(addr) && !dbg.stepping) {
          runLoopCopy(addr, bi);
        }
      } else if (again) {
        skipCountdown(bi);
      }
    } else if (again && !bi.stores) {
      spin(addr, bi);
    }
    if (board().stopRequested()) {
      stopEngine();
      return;
    }
    if (board().sched().fired() == fired) {
      return;  // no event, so still nothing to take
    }
  }
  deliver(addr);
}

}  // namespace tw::board
