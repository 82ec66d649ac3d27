// A debugger on the emulated CPU: where it stops the core, what it sees of
// it there, and what the core does when it goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <vector>

#include "emu_rig.h"

namespace emu_test {
namespace {

constexpr unsigned kPc = 15;

// Records every stop with the PC there; `next` decides how the core goes on.
class Recorder final : public EmuDebugger {
 public:
  struct Seen {
    DebugStop stop;
    std::uint32_t pc;
  };
  DebugResume stopped(EmuCore& core, const DebugStop& stop) override {
    seen.push_back(Seen{stop, core.debugRegister(kPc).value_or(0)});
    return next ? next(core, stop) : DebugResume::Continue;
  }
  std::vector<Seen> seen;
  std::function<DebugResume(EmuCore&, const DebugStop&)> next;
};

struct DebuggedRig : Rig {
  explicit DebuggedRig(const char* program, EmuOptions options = {}) : Rig(program, options) {
    core.attach(&recorder, &interrupt);
  }
  Recorder recorder;
  std::atomic<bool> interrupt{false};
};

struct FaultStop {
  std::uint32_t selector;
  DebugStop::Fault kind;
  const char* cause;
  friend std::ostream& operator<<(std::ostream& os, const FaultStop& c) { return os << c.cause; }
};

class EmuDebugFaults : public ::testing::TestWithParam<FaultStop> {};

// The fault stops the core at the faulting instruction, its status recorded,
// before its handler; going on, the handler's endless loop ends the run.
TEST_P(EmuDebugFaults, StopAtTheFaultThenAtTheHangThatEndsTheRun) {
  const FaultStop& c = GetParam();
  DebuggedRig rig("faults");
  rig.probe.set(0, c.selector);
  std::uint32_t cfsr = 0;
  rig.recorder.next = [&cfsr](EmuCore& core, const DebugStop& stop) {
    std::array<std::uint8_t, 4> b{};
    if (stop.kind == DebugStop::Kind::Halt && stop.halt == HaltKind::Fault &&
        core.debugRead(0xE000ED28U, b)) {
      cfsr = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
             std::uint32_t{b[3]} << 24;
    }
    return DebugResume::Continue;
  };
  const RunResult res = rig.run();
  EXPECT_NE(cfsr, 0U) << "CFSR as the debugger reads it at the fault";
  const auto& seen = rig.recorder.seen;
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].stop.kind, DebugStop::Kind::PowerUp);
  EXPECT_EQ(seen[0].pc, rig.addr("reset"));
  EXPECT_EQ(seen[1].stop.kind, DebugStop::Kind::Halt);
  EXPECT_EQ(seen[1].stop.halt, HaltKind::Fault);
  EXPECT_EQ(seen[1].stop.fault, c.kind);
  EXPECT_FALSE(seen[1].stop.final);
  EXPECT_NE(seen[1].stop.what.find(c.cause), std::string::npos) << seen[1].stop.what;
  if (c.selector == 1) {
    EXPECT_EQ(seen[1].pc, rig.addr("udf_here"));
  }
  EXPECT_EQ(seen[2].stop.kind, DebugStop::Kind::Halt);
  EXPECT_EQ(seen[2].stop.halt, HaltKind::Hang);
  EXPECT_TRUE(seen[2].stop.final);
  EXPECT_NE(seen[2].stop.what.find("IntDefaultHandler"), std::string::npos) << seen[2].stop.what;
  EXPECT_EQ(res.reason, StopReason::Halt);
  EXPECT_EQ(res.halts.size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EmuDebugFaults,
    ::testing::Values(FaultStop{1, DebugStop::Fault::Undefined, "undefined instruction"},
                      FaultStop{2, DebugStop::Fault::Bus, "read outside the memory map"},
                      FaultStop{3, DebugStop::Fault::Bus, "write outside the memory map"},
                      FaultStop{4, DebugStop::Fault::Bus, "instruction fetch outside the memory map"},
                      FaultStop{5, DebugStop::Fault::Bus, "write to read-only memory"}));

// With a debugger the bkpt stops the core on itself and, resumed, returns.
TEST(EmuDebug, BkptStopsOnItselfAndReturnsWhenResumed) {
  DebuggedRig rig("breakpoint");
  rig.run(ms(10));
  const auto& seen = rig.recorder.seen;
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[1].stop.kind, DebugStop::Kind::Halt);
  EXPECT_EQ(seen[1].stop.halt, HaltKind::Breakpoint);
  EXPECT_FALSE(seen[1].stop.final);
  const std::uint32_t bkpt = rig.core.readWord(seen[1].pc & ~3U).value_or(0) >> (8 * (seen[1].pc & 2U));
  EXPECT_EQ(bkpt & 0xFF00U, 0xBE00U) << "stopped on the bkpt";
  EXPECT_EQ(rig.word("after"), 7U) << "the program went on after it";
}

// Steps from power-up to the bkpt: each stop is one instruction on, and the
// bkpt comes at the time it has without a debugger.
TEST(EmuDebug, StepsGoOneInstructionAtATimeAndCostNoTime) {
  Rig plain("countdown");
  plain.probe.set(12, 30);  // passes of the delay loop
  const RunResult want = plain.run(ms(5));
  ASSERT_EQ(want.halts.size(), 1U);
  ASSERT_EQ(want.halts[0].kind, HaltKind::Breakpoint);

  DebuggedRig rig("countdown");
  rig.probe.set(12, 30);
  Cycles atBkpt = 0;
  rig.recorder.next = [&atBkpt](EmuCore& core, const DebugStop& stop) {
    if (stop.kind == DebugStop::Kind::Halt) {
      atBkpt = core.debugNow();
      return DebugResume::Kill;
    }
    return DebugResume::Step;
  };
  rig.run(ms(5));
  const auto& seen = rig.recorder.seen;
  ASSERT_GE(seen.size(), 10U);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].stop.kind, DebugStop::Kind::Step);
    EXPECT_NE(seen[i].pc, seen[i - 1].pc);
  }
  EXPECT_EQ(seen.back().stop.kind, DebugStop::Kind::Halt);
  EXPECT_EQ(atBkpt, want.halts[0].t);
}

// The debugger's view: registers by gdb's numbering, device registers read
// without side effects, flash not writable, SRAM writable.
TEST(EmuDebug, ReadsAndWritesWhatItMay) {
  DebuggedRig rig("breakpoint");
  bool checked = false;
  rig.recorder.next = [&](EmuCore& core, const DebugStop& stop) {
    if (stop.kind != DebugStop::Kind::Halt) {
      return DebugResume::Continue;
    }
    checked = true;
    EXPECT_EQ(core.debugRegister(0), 42U);  // the bkpt's reason
    EXPECT_FALSE(core.debugRegister(EmuCore::kDebugRegisters).has_value());
    EXPECT_TRUE(core.setDebugRegister(3, 0x12345678U));
    EXPECT_EQ(core.debugRegister(3), 0x12345678U);
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_TRUE(core.debugRead(0, bytes));
    EXPECT_EQ(bytes[3], 0x20U) << "the initial stack pointer's top byte";
    EXPECT_FALSE(core.debugWrite(0x100, bytes)) << "flash is read-only";
    const std::uint32_t after = rig.addr("after");
    const std::array<std::uint8_t, 4> ones = {1, 1, 1, 1};
    EXPECT_TRUE(core.debugWrite(after, ones));
    EXPECT_EQ(core.readWord(after), 0x01010101U);
    EXPECT_FALSE(core.debugRead(0x60000000U, bytes)) << "nothing there";
    return DebugResume::Kill;
  };
  const RunResult res = rig.run(ms(10));
  EXPECT_TRUE(checked);
  EXPECT_EQ(res.reason, StopReason::Requested);
}

}  // namespace
}  // namespace emu_test
