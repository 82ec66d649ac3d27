// Time on the emulated CPU: what the block hook's common path charged is
// handed to the scheduler in one go, everything else is charged at once, and
// the common path may run only as far as the next scheduled event. Inline, as
// the hooks call these on every full-path block and every device access.
#pragma once

#include <algorithm>
#include <limits>

#include "impl.h"

namespace tw::board {

// Hands what the common path charged to the scheduler. It stopped short of
// the next event, so nothing fires here.
inline void EmuCore::Impl::commit() {
  if (pendingCycles == 0) {
    return;
  }
  const Cycles c = pendingCycles;
  r.instructions += pendingInstructions;
  r.emulated += pendingInstructions;
  r.cycles += c;
  pendingCycles = 0;
  pendingInstructions = 0;
  budget -= c;
  board().sched().advanceBy(c);
}

inline void EmuCore::Impl::charge(std::uint64_t instructions, Cycles c) {
  commit();
  r.instructions += instructions;
  r.cycles += c;
  board().sched().advanceBy(c);
}

// After the full path: whether the next block may take the common one, and
// how far it may go.
inline void EmuCore::Impl::settle() {
  hot = r.stop || r.readPrimask || r.prepaidAt.has_value() || board().stopRequested() || r.pauseWanted;
  refreshBudget();
}

inline void EmuCore::Impl::refreshBudget() {
  Scheduler& sched = board().sched();
  const auto next = sched.nextTime();
  budget = !next ? std::numeric_limits<Cycles>::max() : *next > sched.now() ? *next - sched.now() : 0;
  if (r.pauseAt != emu::kNever) {
    budget = std::min(budget, r.pauseAt > sched.now() ? r.pauseAt - sched.now() : 0);
  }
}

}  // namespace tw::board
