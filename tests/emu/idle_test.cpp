// Idle fast-forward: polls of a register and software waits jump to the next
// event; those that nothing can end are hangs, as on the host path.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "emu_rig.h"

namespace emu_test {
namespace {

constexpr std::uint32_t kPollRegister = kProbeBase + 8;

enum class Wait : std::uint32_t { Register = 1, Flag = 2 };

struct WaitCase {
  Wait wait;
  bool skip;
  friend std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
    return os << (c.wait == Wait::Register ? "register" : "flag") << (c.skip ? ", skip" : ", no skip");
  }
};

std::string caseName(const ::testing::TestParamInfo<WaitCase>& info) {
  return std::string(info.param.wait == Wait::Register ? "Register" : "Flag") +
         (info.param.skip ? "Skip" : "NoSkip");
}

class EmuWait : public ::testing::TestWithParam<WaitCase> {
 protected:
  // Ends the wait at `at`: the probe register changes, or irq0 sets the flag.
  static void endWaitAt(Rig& rig, Wait wait, Cycles at) {
    if (wait == Wait::Register) {
      rig.board.sched().at(at, [&rig] { rig.probe.set(8, 3); });
    } else {
      rig.board.sched().at(at, [&rig] { rig.board.nvic().pulse(0); });
    }
  }
};

TEST_P(EmuWait, WaitEndsWhenTheEventComes) {
  const WaitCase& c = GetParam();
  Rig rig("wait", EmuOptions{c.skip});
  rig.probe.set(0, static_cast<std::uint32_t>(c.wait));
  const Cycles at = ms(50);
  endWaitAt(rig, c.wait, at);
  const RunResult res = rig.run();
  ASSERT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint) << res.halts[0].what;
  const auto done = rig.probe.at(4);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0].value, c.wait == Wait::Register ? 3U : 5U);
  EXPECT_GE(done[0].t, at);
  EXPECT_LE(done[0].t, at + 60);
  if (c.skip) {
    EXPECT_LT(rig.core.emulatedInstructions(), 300U);
    EXPECT_GT(rig.core.idleCycles(), ms(49));
  } else {
    EXPECT_GT(rig.core.emulatedInstructions(), 100000U);
    EXPECT_EQ(rig.core.idleCycles(), 0U);
  }
}

TEST_P(EmuWait, WaitThatNothingEndsIsAHang) {
  const WaitCase& c = GetParam();
  BoardConfig config;
  config.hangAfter = ms(20);
  Rig rig("wait", EmuOptions{c.skip}, config);
  rig.probe.set(0, static_cast<std::uint32_t>(c.wait));
  // Events keep coming, but none changes what the loop waits for.
  std::function<void()> tick = [&] { rig.board.sched().after(ms(1), tick); };
  rig.board.sched().at(ms(1), tick);
  const RunResult res = rig.run();
  EXPECT_EQ(res.reason, StopReason::Halt);
  ASSERT_EQ(res.halts.size(), 1U);
  const HaltRecord& h = res.halts[0];
  EXPECT_EQ(h.kind, HaltKind::Hang);
  if (c.wait == Wait::Register) {
    EXPECT_EQ(h.what, "polling register 0x40000008 (reads 0x00000000) with no change");
    EXPECT_EQ(h.code, kPollRegister);
  } else {
    EXPECT_EQ(h.what, "software wait loop with nothing left to change it");
  }
  EXPECT_GE(h.t, ms(20));
  EXPECT_LE(h.t, ms(20) + 100);
  EXPECT_TRUE(rig.probe.at(4).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmuWait,
                         ::testing::Values(WaitCase{Wait::Register, true}, WaitCase{Wait::Register, false},
                                           WaitCase{Wait::Flag, true}, WaitCase{Wait::Flag, false}),
                         caseName);

TEST(EmuIdle, PollWithNoEventHangsAfterTheLimit) {
  BoardConfig config;
  config.hangAfter = ms(20);
  Rig rig("wait", {}, config);
  rig.probe.set(0, static_cast<std::uint32_t>(Wait::Register));
  const RunResult res = rig.run(ms(500));
  ASSERT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts[0].kind, HaltKind::Hang);
  EXPECT_GE(res.halts[0].t, ms(20));
  EXPECT_LE(res.halts[0].t, ms(20) + 100);
}

TEST(EmuIdle, RunEndsAtItsDurationWhileWaiting) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Rig rig("wait", EmuOptions{skip});
    rig.probe.set(0, static_cast<std::uint32_t>(Wait::Register));
    const RunResult res = rig.run(ms(10));
    EXPECT_EQ(res.reason, StopReason::Duration);
    EXPECT_TRUE(res.halts.empty());
    EXPECT_GE(res.endTime, ms(10));
    EXPECT_LE(res.endTime, ms(10) + 20);
  }
}

}  // namespace
}  // namespace emu_test
