// The delay loop without fast-forward runs pass by pass, cut short wherever
// an event falls due: interrupts come at the same pass, see the same stacked
// state, and the run keeps the same time as with fast-forward.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "emu_rig.h"

namespace emu_test {
namespace {

constexpr std::uint32_t kPasses = 100000;

struct CountdownRun {
  std::vector<Probe::Write> writes;
  Cycles cycles = 0;
  std::uint64_t instructions = 0;
  std::uint64_t emulated = 0;
  std::uint32_t runs = 0;
  std::array<std::uint32_t, 4> frame{};  // r0, r1, return address, xPSR of the last run
};

// `plan` schedules what cuts the loop.
CountdownRun runCountdown(bool skip, const std::function<void(Rig&)>& plan) {
  Rig rig("countdown", EmuOptions{.skip = skip});
  rig.probe.set(12, kPasses);
  plan(rig);
  const RunResult res = rig.run(ms(100));
  EXPECT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts.empty() ? HaltKind::Hang : res.halts[0].kind, HaltKind::Breakpoint);
  CountdownRun out{rig.probe.writes,        rig.core.cycles(),
                   rig.core.instructions(), rig.core.emulatedInstructions(),
                   rig.word("runs"),        {}};
  for (std::uint32_t i = 0; i < out.frame.size(); ++i) {
    out.frame[i] = rig.word("frame", 4 * i);
  }
  return out;
}

// Events that change nothing but end each stretch of passes early.
void tickEvery(Rig& rig, Cycles period) {
  rig.board.sched().after(period, [&rig, period] { tickEvery(rig, period); });
}

void expectSameRun(const CountdownRun& slow, const CountdownRun& fast) {
  ASSERT_EQ(slow.writes.size(), fast.writes.size());
  for (std::size_t i = 0; i < slow.writes.size(); ++i) {
    EXPECT_EQ(slow.writes[i].t, fast.writes[i].t) << "write " << i;
    EXPECT_EQ(slow.writes[i].value, fast.writes[i].value) << "write " << i;
  }
  EXPECT_EQ(slow.cycles, fast.cycles);
  EXPECT_EQ(slow.instructions, fast.instructions);
  EXPECT_EQ(slow.runs, fast.runs);
  EXPECT_EQ(slow.frame, fast.frame);
}

TEST(EmuCountdown, InterruptsCutTheLoopAtTheSamePassEitherWay) {
  const std::vector<Cycles> at = {5001, 123457, 300002};
  const auto plan = [&at](Rig& rig) {
    for (const Cycles t : at) {
      rig.board.sched().at(t, [&rig] { rig.board.nvic().pulse(0); });
    }
  };
  const CountdownRun slow = runCountdown(false, plan);
  const CountdownRun fast = runCountdown(true, plan);
  expectSameRun(slow, fast);
  EXPECT_EQ(slow.runs, 3U);
  // Every pass ran one by one without fast-forward, and almost none with it.
  EXPECT_GT(slow.emulated, 2U * kPasses);
  EXPECT_LT(fast.emulated, 1000U);

  // The last interrupt stacked the loop as it stood: the counter partway
  // down, the return to the loop's first instruction, and the flags of a
  // SUBS that left neither zero nor a borrow.
  Rig rig("countdown");
  EXPECT_GT(slow.frame[0], 0U);
  EXPECT_LT(slow.frame[0], kPasses);
  EXPECT_EQ(slow.frame[2], rig.addr("countdown"));
  EXPECT_EQ(slow.frame[3] & 0xF0000000U, 0x20000000U);
  // About a pass every four cycles: the last cut came with about 300002 / 4
  // passes run, less those the handlers' time took.
  EXPECT_NEAR(static_cast<double>(kPasses - slow.frame[0]), 300002.0 / 4, 100.0);
}

TEST(EmuCountdown, AnInterruptAtAnyCycleOfAPassCutsTheSamePass) {
  // A pass is four cycles; two of them, so that the skipped remainder and
  // the pass the interrupt cuts are both seen at every phase.
  for (Cycles phase = 0; phase < 8; ++phase) {
    SCOPED_TRACE(phase);
    const auto plan = [phase](Rig& rig) {
      rig.board.sched().at(20000 + phase, [&rig] { rig.board.nvic().pulse(0); });
    };
    const CountdownRun slow = runCountdown(false, plan);
    const CountdownRun fast = runCountdown(true, plan);
    expectSameRun(slow, fast);
    EXPECT_EQ(slow.runs, 1U);
    EXPECT_LT(fast.emulated, 1000U);
  }
}

TEST(EmuCountdown, EventsThatFallDueOftenKeepTheTimeExact) {
  for (const Cycles period : {Cycles{7}, Cycles{40}, Cycles{1001}}) {
    SCOPED_TRACE(period);
    const auto plan = [period](Rig& rig) { tickEvery(rig, period); };
    const CountdownRun slow = runCountdown(false, plan);
    const CountdownRun fast = runCountdown(true, plan);
    expectSameRun(slow, fast);
    ASSERT_EQ(slow.writes.size(), 2U);
    // Four cycles a pass but the first, which is entered without a branch.
    const Cycles loop = slow.writes[1].t - slow.writes[0].t;
    EXPECT_GE(loop, Cycles{4} * kPasses - 2);
    EXPECT_LE(loop, Cycles{4} * kPasses + 20);
  }
}

}  // namespace
}  // namespace emu_test
