// Idle fast-forward: polls of a register and software waits jump to the next
// event; those that nothing can end are hangs, as on the host path.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emu_rig.h"

namespace emu_test {
namespace {

// Probe offsets in these tests: 0 is set before the run to pick the loop, 4 takes the value
// reported when the loop ends, 8 is the register the loop polls, and the landing tests expect the
// interrupt's note at 12. The address must agree with the hang text checked below, 0x40000008.
constexpr std::uint32_t kPollRegister = kProbeBase + 8;

// The number is what goes to probe offset 0, so it is a contract with the "wait" image: changing
// one here picks another loop there.
enum class Wait : std::uint32_t { Register = 1, Flag = 2 };

struct WaitCase {
  Wait wait;
  bool skip;
  // gtest prints a parameter through this operator when a case fails.
  friend std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
    return os << (c.wait == Wait::Register ? "register" : "flag") << (c.skip ? ", skip" : ", no skip");
  }
};

// Builds the suffix of the test's name. gtest takes only letters, digits and underscores there, so
// the text of operator<<, with its comma and space, can't be reused.
std::string caseName(const ::testing::TestParamInfo<WaitCase>& info) {
  return std::string(info.param.wait == Wait::Register ? "Register" : "Flag") +
         (info.param.skip ? "Skip" : "NoSkip");
}

class EmuWait : public ::testing::TestWithParam<WaitCase> {
 protected:
  // Ends the wait at `at`: the probe register changes, or irq0 sets the flag.
  static void endWaitAt(Rig& rig, Wait wait, Cycles at) {
    // The two ways out need different events: a poll ends when offset 8 stops reading 0, while the
    // flag is in SRAM and needs the handler of irq0 to run.
    if (wait == Wait::Register) {
      rig.board.sched().at(at, [&rig] { rig.probe.set(8, 3); });
    } else {
      rig.board.sched().at(at, [&rig] { rig.board.nvic().pulse(0); });
    }
  }
};

// Runs the same wait with and without fast-forward. The reported value and the time must hold in
// both modes; only the cost of getting there may differ.
TEST_P(EmuWait, WaitEndsWhenTheEventComes) {
  const WaitCase& c = GetParam();
  Rig rig("wait", EmuOptions{.skip = c.skip});
  rig.probe.set(0, static_cast<std::uint32_t>(c.wait));
  const Cycles at = ms(50);
  endWaitAt(rig, c.wait, at);
  const RunResult res = rig.run();
  ASSERT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint) << res.halts[0].what;
  const auto done = rig.probe.at(4);
  ASSERT_EQ(done.size(), 1U);
  // The value tells which way the wait ended: 3 is what endWaitAt put in the register, 5 is what
  // the flag holds after the interrupt.
  EXPECT_EQ(done[0].value, c.wait == Wait::Register ? 3U : 5U);
  EXPECT_GE(done[0].t, at);
  // The slack covers finishing the current pass, taking the interrupt if there is one, and storing
  // the result.
  EXPECT_LE(done[0].t, at + 60);
  // With skip nearly all of the 50 ms is jumped over and few instructions run. Without it nothing
  // may be counted as idle, and the large instruction count proves that the passes were really
  // executed.
  if (c.skip) {
    EXPECT_LT(rig.core.emulatedInstructions(), 300U);
    EXPECT_GT(rig.core.idleCycles(), ms(49));
  } else {
    EXPECT_GT(rig.core.emulatedInstructions(), 100000U);
    EXPECT_EQ(rig.core.idleCycles(), 0U);
  }
}

// An event queue that never empties must not hide a hang. Each tick ends a jump, so fast-forward
// has to go on after it and still count the whole 20 ms as one wait.
TEST_P(EmuWait, WaitThatNothingEndsIsAHang) {
  const WaitCase& c = GetParam();
  BoardConfig config;
  config.hangAfter = ms(20);
  Rig rig("wait", EmuOptions{.skip = c.skip}, config);
  rig.probe.set(0, static_cast<std::uint32_t>(c.wait));
  // Events keep coming, but none changes what the loop waits for.
  std::function<void()> tick = [&] { rig.board.sched().after(ms(1), tick); };
  // The scheduled function refers to tick itself in order to queue the next one, so tick has to
  // live until the run has returned.
  rig.board.sched().at(ms(1), tick);
  const RunResult res = rig.run();
  EXPECT_EQ(res.reason, StopReason::Halt);
  ASSERT_EQ(res.halts.size(), 1U);
  const HaltRecord& h = res.halts[0];
  EXPECT_EQ(h.kind, HaltKind::Hang);
  if (c.wait == Wait::Register) {
    EXPECT_EQ(h.what, "polling 0x40000008, which reads 0x00000000 with no change");
    // For a poll the record's code is the address polled; a flag wait has no register to name, so
    // only its text is checked.
    EXPECT_EQ(h.code, kPollRegister);
  } else {
    EXPECT_EQ(h.what, "software wait loop with nothing left to change it");
  }
  // The limit counts from the start of the wait, a few cycles after reset, and the report follows
  // within 100 cycles of it.
  EXPECT_GE(h.t, ms(20));
  EXPECT_LE(h.t, ms(20) + 100);
  EXPECT_TRUE(rig.probe.at(4).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmuWait,
                         ::testing::Values(WaitCase{Wait::Register, true}, WaitCase{Wait::Register, false},
                                           WaitCase{Wait::Flag, true}, WaitCase{Wait::Flag, false}),
                         caseName);

// Here no event is queued at all, so fast-forward has nothing to jump to but the limit. The run
// may last 500 ms, which shows that the 20 ms limit ends it and not the duration.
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

// With no event to come, a jump must still stop at the requested duration: at most 20 cycles late,
// and without reporting a hang.
TEST(EmuIdle, RunEndsAtItsDurationWhileWaiting) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Rig rig("wait", EmuOptions{.skip = skip});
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

namespace emu_test {
namespace {

// Written to probe offset 0 of the "polls" image. The three counting loops report their count at
// offset 4, ThroughCall the register value that ended it.
enum class Loop : std::uint32_t {
  CountsInRegister = 1,
  CountsInMemory = 2,
  ThroughCall = 3,
  CountsApart = 4
};

// Figures taken out of the rig, which is gone once runLoop returns.
struct LoopRun {
  std::vector<Probe::Write> done;
  Cycles idle = 0;
  std::uint64_t emulated = 0;
};

LoopRun runLoop(Loop loop, bool skip, Cycles endsAt) {
  Rig rig("polls", EmuOptions{.skip = skip});
  rig.probe.set(0, static_cast<std::uint32_t>(loop));
  rig.board.sched().at(endsAt, [&rig] { rig.probe.set(8, 3); });
  const RunResult res = rig.run();
  EXPECT_EQ(res.halts.size(), 1U);
  // EXPECT_EQ on the size does not stop the function, so an empty list must not be indexed. Hang
  // stands in for the missing record and makes this comparison fail too.
  EXPECT_EQ(res.halts.empty() ? HaltKind::Hang : res.halts[0].kind, HaltKind::Breakpoint);
  return LoopRun{rig.probe.at(4), rig.core.idleCycles(), rig.core.emulatedInstructions()};
}

// Reads of one register with the same answer are no poll while the loop
// keeps a count: each pass runs, and the count comes out the same.
TEST(EmuPolls, ALoopThatCountsItsReadsIsNoPoll) {
  // Jumping over passes would leave the count too low, so fast-forward must stay out: no idle
  // cycles, and the same count at the same cycle as the slow run.
  for (const Loop loop : {Loop::CountsInRegister, Loop::CountsInMemory, Loop::CountsApart}) {
    SCOPED_TRACE(static_cast<int>(loop));
    const LoopRun slow = runLoop(loop, false, ms(2));
    const LoopRun fast = runLoop(loop, true, ms(2));
    ASSERT_EQ(slow.done.size(), 1U);
    ASSERT_EQ(fast.done.size(), 1U);
    EXPECT_EQ(fast.done[0].value, slow.done[0].value);
    EXPECT_EQ(fast.done[0].t, slow.done[0].t);
    EXPECT_EQ(fast.idle, 0U);
    EXPECT_GT(slow.done[0].value, 1000U);  // passes of a handful of cycles in 2 ms
  }
}

TEST(EmuPolls, APollThroughACallIsSkipped) {
  const Cycles at = ms(20);
  const LoopRun slow = runLoop(Loop::ThroughCall, false, at);
  const LoopRun fast = runLoop(Loop::ThroughCall, true, at);
  for (const LoopRun* run : {&slow, &fast}) {
    ASSERT_EQ(run->done.size(), 1U);
    EXPECT_EQ(run->done[0].value, 3U);
    EXPECT_GE(run->done[0].t, at);
    EXPECT_LE(run->done[0].t, at + 60);
  }
  EXPECT_GT(fast.idle, ms(19));
  EXPECT_LT(fast.emulated, 300U);
  EXPECT_EQ(slow.idle, 0U);
  EXPECT_GT(slow.emulated, 100000U);
}

}  // namespace
}  // namespace emu_test

namespace emu_test {
namespace {

// A debugger's write to SRAM ends a software wait as the program's own
// interrupt would.
TEST(EmuMemory, WriteFromAnEventEndsAWaitOnSram) {
  // The value 7 differs from the 5 the interrupt leaves, so the report proves that the outside
  // write ended the wait.
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Rig rig("wait", EmuOptions{.skip = skip});
    rig.probe.set(0, static_cast<std::uint32_t>(Wait::Flag));
    const Cycles at = ms(30);
    bool written = false;
    rig.board.sched().at(at, [&] {
      const std::array<std::uint8_t, 4> seven = {7, 0, 0, 0};
      written = rig.core.writeMemory(rig.addr("flag"), seven);
    });
    const RunResult res = rig.run();
    // Checked after the run because an event that never fired would leave it false as well.
    EXPECT_TRUE(written);
    ASSERT_EQ(res.halts.size(), 1U);
    EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint) << res.halts[0].what;
    const auto done = rig.probe.at(4);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].value, 7U);
    EXPECT_GE(done[0].t, at);
    EXPECT_LE(done[0].t, at + 60);
  }
}

TEST(EmuMemory, WritesOnlySram) {
  Rig rig("wait");
  const std::array<std::uint8_t, 4> bytes = {1, 2, 3, 4};
  // Memory can be written only once a run has begun; the same call succeeds after rig.run() below.
  EXPECT_FALSE(rig.core.writeMemory(0x20000000U, bytes));  // before any run
  rig.probe.set(0, static_cast<std::uint32_t>(Wait::Register));
  rig.board.sched().at(ms(1), [&rig] { rig.probe.set(8, 1); });
  rig.run();
  EXPECT_TRUE(rig.core.writeMemory(0x20000000U, bytes));
  // The core is little-endian: bytes 1, 2, 3, 4 in rising addresses read back as 0x04030201.
  EXPECT_EQ(rig.core.readWord(0x20000000U), 0x04030201U);
  EXPECT_FALSE(rig.core.writeMemory(0x100U, bytes));       // flash
  // The start lies in SRAM but the last of the four bytes would be at 0x20008001, so the whole
  // range has to be checked, not just the first address.
  EXPECT_FALSE(rig.core.writeMemory(0x20007FFEU, bytes));  // runs past the end
}

}  // namespace
}  // namespace emu_test

namespace emu_test {
namespace {

// Fast-forward lands where running every instruction does: whatever cycle
// of a pass the end of a wait, an interrupt or the hang limit falls on, the
// accesses after it come at the same cycles, the interrupt cuts the same
// pass, and the time jumped over is exactly the time the passes would have
// taken.
enum class Idle : std::uint32_t { ThroughCall = 1, InPlace = 2, Flag = 3 };

const char* idleName(Idle loop) {
  return loop == Idle::ThroughCall ? "poll through a call" : loop == Idle::InPlace ? "poll in place" : "flag";
}

struct Landing {
  std::vector<Probe::Write> writes;
  std::vector<HaltRecord> halts;
  Cycles time = 0;  // charged and jumped over
  Cycles idle = 0;
  std::uint64_t emulated = 0;
};

// The plan queues its events before the run starts, so their times count from power-up. Whatever
// it captures by reference must outlive this call.
Landing land(Idle loop, bool skip, const std::function<void(Rig&)>& plan, const BoardConfig& config = {}) {
  Rig rig("landing", EmuOptions{.skip = skip}, config);
  rig.probe.set(0, static_cast<std::uint32_t>(loop));
  plan(rig);
  const RunResult res = rig.run(ms(100));
  // cycles() leaves out the time jumped over, so the sum of both is what can be compared between a
  // slow and a fast run.
  return Landing{rig.probe.writes, res.halts, rig.core.cycles() + rig.core.idleCycles(),
                 rig.core.idleCycles(), rig.core.emulatedInstructions()};
}

// A failed ASSERT leaves only this function and the caller carries on, which is why callers check
// sizes again before they index.
void expectSameLanding(const Landing& slow, const Landing& fast) {
  ASSERT_EQ(slow.writes.size(), fast.writes.size());
  for (std::size_t i = 0; i < slow.writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slow.writes[i].offset, fast.writes[i].offset);
    EXPECT_EQ(slow.writes[i].value, fast.writes[i].value);
    EXPECT_EQ(slow.writes[i].t, fast.writes[i].t);
  }
  ASSERT_EQ(slow.halts.size(), 1U);
  ASSERT_EQ(fast.halts.size(), 1U);
  EXPECT_EQ(slow.halts[0].kind, fast.halts[0].kind);
  EXPECT_EQ(slow.halts[0].what, fast.halts[0].what);
  EXPECT_EQ(slow.halts[0].t, fast.halts[0].t);
  EXPECT_EQ(slow.time, fast.time);
  // Guards the reference itself: a slow run that skipped anything would prove nothing.
  EXPECT_EQ(slow.idle, 0U);
}

// Every cycle of the longest pass (the poll through a call: 12 cycles).
constexpr Cycles kPhases = 16;

TEST(EmuLanding, TheWaitEndsAtTheSameCycleEitherWay) {
  enum class End { Register, Interrupt, Memory };
  const struct {
    Idle loop;
    End end;
    const char* what;
  } cases[] = {{Idle::ThroughCall, End::Register, "poll through a call, the register changes"},
               {Idle::InPlace, End::Register, "poll in place, the register changes"},
               {Idle::Flag, End::Interrupt, "flag, set by the interrupt"},
               {Idle::Flag, End::Memory, "flag, written by a debugger"}};
  for (const auto& c : cases) {
    for (Cycles phase = 0; phase < kPhases; ++phase) {
      SCOPED_TRACE(std::string(c.what) + ", phase " + std::to_string(phase));
      const Cycles at = ms(3) + phase;
      const auto plan = [&c, at](Rig& rig) {
        rig.board.sched().at(at, [&c, &rig] {
          if (c.end == End::Register) {
            rig.probe.set(8, 3);
          } else if (c.end == End::Interrupt) {
            rig.board.nvic().pulse(0);
          } else {
            const std::array<std::uint8_t, 4> seven = {7, 0, 0, 0};
            EXPECT_TRUE(rig.core.writeMemory(rig.addr("flag"), seven));
          }
        });
      };
      const Landing slow = land(c.loop, false, plan);
      const Landing fast = land(c.loop, true, plan);
      expectSameLanding(slow, fast);
      ASSERT_FALSE(fast.writes.empty());
      EXPECT_EQ(fast.writes.back().offset, 4U);
      EXPECT_GE(fast.writes.back().t, at);
      EXPECT_GT(fast.idle, ms(2));
      EXPECT_LT(fast.emulated, 300U);
    }
  }
}

TEST(EmuLanding, AnInterruptCutsThePollAtTheSamePassEitherWay) {
  for (const Idle loop : {Idle::ThroughCall, Idle::InPlace}) {
    for (Cycles phase = 0; phase < kPhases; ++phase) {
      SCOPED_TRACE(std::string(idleName(loop)) + ", phase " + std::to_string(phase));
      const auto plan = [phase](Rig& rig) {
        rig.board.sched().at(ms(2) + phase, [&rig] { rig.board.nvic().pulse(0); });
        // Three times the phase moves the end of the wait against the interrupt as well: at phase
        // 5 they come at 2 ms + 5 and 4 ms + 15 cycles.
        rig.board.sched().at(ms(4) + 3 * phase, [&rig] { rig.probe.set(8, 3); });
      };
      const Landing slow = land(loop, false, plan);
      const Landing fast = land(loop, true, plan);
      expectSameLanding(slow, fast);
      // The handler's note of where it came in, then the end of the wait.
      ASSERT_EQ(fast.writes.size(), 2U);
      EXPECT_EQ(fast.writes[0].offset, 12U);
      EXPECT_EQ(fast.writes[1].offset, 4U);
      // The interrupt comes at about 2 ms, so more than 3 ms idle means that the poll was skipped
      // again after the handler returned.
      EXPECT_GT(fast.idle, ms(3));
    }
  }
}

TEST(EmuLanding, TheHangIsReportedAtTheSameCycleEitherWay) {
  for (const Idle loop : {Idle::ThroughCall, Idle::InPlace, Idle::Flag}) {
    for (Cycles phase = 0; phase < kPhases; ++phase) {
      SCOPED_TRACE(std::string(idleName(loop)) + ", phase " + std::to_string(phase));
      BoardConfig config;
      config.hangAfter = ms(5) + phase;
      // Events that change nothing the loop looks at, at odd times.
      std::function<void(Rig&)> tick = [&tick](Rig& rig) {
        // The extra 7 cycles make the ticks drift: 1 ms + 7, 2 ms + 14, 3 ms + 21, 4 ms + 28. Four
        // fall before the limit, and each cuts a jump at another point of a pass.
        rig.board.sched().after(ms(1) + 7, [&rig, &tick] { tick(rig); });
      };
      const Landing slow = land(loop, false, tick, config);
      const Landing fast = land(loop, true, tick, config);
      expectSameLanding(slow, fast);
      ASSERT_EQ(fast.halts.size(), 1U);
      EXPECT_EQ(fast.halts[0].kind, HaltKind::Hang);
      EXPECT_GE(fast.halts[0].t, config.hangAfter);
      EXPECT_GT(fast.idle, ms(4));
    }
  }
}

}  // namespace
}  // namespace emu_test
