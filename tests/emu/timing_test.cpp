// Virtual time from executed instructions: the delay loop's four cycles a
// pass, interrupts that lengthen it, and fast-forward that changes nothing
// but the speed.
#include <gtest/gtest.h>

#include "emu_rig.h"

namespace emu_test {
namespace {

struct DelayRun {
  std::vector<Probe::Write> writes;
  Cycles cycles;
  std::uint64_t instructions;
  std::uint64_t emulated;
};

DelayRun runDelay(bool skip, std::optional<Cycles> interruptAt) {
  Rig rig("delay", EmuOptions{.skip = skip});
  if (interruptAt) {
    rig.board.sched().at(*interruptAt, [&rig] { rig.board.nvic().pulse(0); });
  }
  const RunResult res = rig.run();
  EXPECT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts.empty() ? HaltKind::Hang : res.halts[0].kind, HaltKind::Breakpoint);
  return DelayRun{rig.probe.writes, rig.core.cycles(), rig.core.instructions(),
                  rig.core.emulatedInstructions()};
}

TEST(EmuTiming, DelayLoopTakesFourCyclesAPass) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    const DelayRun run = runDelay(skip, std::nullopt);
    ASSERT_EQ(run.writes.size(), 2U);
    const double delay = static_cast<double>(run.writes[1].t - run.writes[0].t);
    EXPECT_NEAR(delay, 24000.0, 240.0);
    EXPECT_GE(run.instructions, 12000U);  // 6000 passes of two instructions
  }
}

TEST(EmuTiming, FastForwardChangesNoTime) {
  for (const std::optional<Cycles> irq : {std::optional<Cycles>{}, std::optional<Cycles>{Cycles{5001}}}) {
    SCOPED_TRACE(irq.has_value());
    const DelayRun fast = runDelay(true, irq);
    const DelayRun slow = runDelay(false, irq);
    ASSERT_EQ(fast.writes.size(), slow.writes.size());
    for (std::size_t i = 0; i < fast.writes.size(); ++i) {
      EXPECT_EQ(fast.writes[i].t, slow.writes[i].t) << "write " << i;
    }
    EXPECT_EQ(fast.cycles, slow.cycles);
    EXPECT_EQ(fast.instructions, slow.instructions);
    // Skipped passes are not emulated one by one.
    EXPECT_LT(fast.emulated, 200U);
    EXPECT_GT(slow.emulated, 12000U);
  }
}

TEST(EmuTiming, InterruptComesOnTimeAndLengthensTheDelay) {
  const Cycles at = 5001;
  const DelayRun plain = runDelay(true, std::nullopt);
  const DelayRun run = runDelay(true, at);
  ASSERT_EQ(run.writes.size(), 3U);
  // Offset 8 is the handler's write: within a pass of the request, after the
  // entry and the handler's one block (charged at its start).
  EXPECT_EQ(run.writes[1].offset, 8U);
  EXPECT_GE(run.writes[1].t, at + kExceptionEntryCycles);
  EXPECT_LE(run.writes[1].t, at + 4 + kExceptionEntryCycles + 8);
  // Entry, eight instructions and return on top of the plain delay.
  const Cycles plainDelay = plain.writes[1].t - plain.writes[0].t;
  const Cycles delay = run.writes[2].t - run.writes[0].t;
  EXPECT_GE(delay, plainDelay + kExceptionEntryCycles + 8 + kExceptionReturnCycles);
  EXPECT_LE(delay, plainDelay + kExceptionEntryCycles + 8 + kExceptionReturnCycles + 8);
}

}  // namespace
}  // namespace emu_test
