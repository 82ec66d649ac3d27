// Exception entry and return, nesting and priorities, PRIMASK and the vector
// table offset, as the emulated CPU performs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "emu_rig.h"

namespace emu_test {
namespace {

constexpr std::uint32_t kStackTop = 0x20008000U;
constexpr std::uint32_t kThumbBit = 1U << 24;
constexpr std::uint32_t kAlignFlag = 1U << 9;

std::string hexWord(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

RunResult runToBreakpoint(Rig& rig) {
  RunResult res = rig.run();
  EXPECT_EQ(res.reason, StopReason::Halt);
  EXPECT_EQ(res.halts.size(), 1U);
  if (!res.halts.empty()) {
    EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint) << res.halts[0].what;
  }
  return res;
}

TEST(EmuExceptions, EntryStacksAFrameAndReturnRestoresIt) {
  Rig rig("exceptions");
  runToBreakpoint(rig);
  ASSERT_EQ(rig.word("seen_count"), 2U);

  struct Entry {
    std::uint32_t sp;  // where the frame starts
    std::uint32_t returnSym;
    bool realigned;
  };
  // The second entry comes from a stack 4 bytes off 8-byte alignment.
  const Entry expected[] = {{kStackTop - 32, rig.addr("first_return"), false},
                            {(kStackTop - 4 - 32) & ~7U, rig.addr("second_return"), true}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t base = 20 * i;
    EXPECT_EQ(rig.word("seen", base + 0), 16U);          // IPSR: interrupt 0
    EXPECT_EQ(rig.word("seen", base + 4), 0xFFFFFFF9U);  // back to thread mode
    EXPECT_EQ(rig.word("seen", base + 8), expected[i].sp);
    EXPECT_EQ(rig.word("seen", base + 12), expected[i].returnSym);
    const std::uint32_t xpsr = rig.word("seen", base + 16);
    EXPECT_EQ(xpsr & 0x1FFU, 0U);  // came from thread mode
    EXPECT_NE(xpsr & kThumbBit, 0U);
    EXPECT_EQ((xpsr & kAlignFlag) != 0, expected[i].realigned);
  }

  // The handler clobbered r0-r3 and r12; the frame brought them back.
  const std::pair<unsigned, std::uint32_t> regs[] = {{0, 0x10000000U}, {1, 0x11111111U},  {2, 0x22222222U},
                                                     {3, 0x33333333U}, {12, 0x12121212U}, {14, 0x14141415U}};
  for (const auto& [n, v] : regs) {
    EXPECT_EQ(rig.core.reg(n), v) << "r" << n;
  }
  EXPECT_EQ(rig.core.reg(13), kStackTop - 4);  // SP as before the second entry
  EXPECT_EQ(rig.board.nvic().depth(), 0U);
  EXPECT_EQ(rig.core.exceptionsTaken(), 2U);
}

TEST(EmuExceptions, OnlyAMoreUrgentInterruptPreempts) {
  Rig rig("nesting");
  runToBreakpoint(rig);
  // irq1 runs 1, 2, then irq0 cuts in (4) before 3; irq2 (same priority)
  // and irq3 (lower) wait for irq1 to return and run in priority order.
  const std::vector<std::uint32_t> expected = {1, 2, 4, 3, 5, 6, 9};
  ASSERT_EQ(rig.word("log_len"), expected.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rig.word("log", 4 * i), expected[i]) << "log entry " << i;
  }
  EXPECT_EQ(rig.word("lr_first"), 0xFFFFFFF9U);
  EXPECT_EQ(rig.word("lr_urgent"), 0xFFFFFFF1U);  // nested: back to a handler
}

TEST(EmuExceptions, HandlerFiguresCountOwnInstructionsOnly) {
  Rig nesting("nesting");
  runToBreakpoint(nesting);
  const auto figures = nesting.core.handlerFigures();
  ASSERT_EQ(figures.size(), 4U);
  const auto first =
      std::find_if(figures.begin(), figures.end(), [](const auto& f) { return f.exception == 17; });
  ASSERT_NE(first, figures.end());
  EXPECT_EQ(first->name, "first");
  EXPECT_EQ(first->runs, 1U);
  EXPECT_EQ(first->minInstructions, 36U);  // irq0's instructions excluded
  EXPECT_EQ(first->maxInstructions, 36U);

  // Three runs of 8, 10 and 12 instructions.
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Rig stack("stack", EmuOptions{.skip = skip});
    runToBreakpoint(stack);
    const auto f = stack.core.handlerFigures();
    ASSERT_EQ(f.size(), 1U);
    EXPECT_EQ(f[0].exception, 16U);
    EXPECT_EQ(f[0].name, "busy");
    EXPECT_EQ(f[0].runs, 3U);
    EXPECT_EQ(f[0].minInstructions, 8U);
    EXPECT_EQ(f[0].medianInstructions, 10U);
    EXPECT_EQ(f[0].maxInstructions, 12U);
  }
}

TEST(EmuExceptions, PrimaskHoldsInterruptsBackUntilUnmasked) {
  Rig rig("primask");
  runToBreakpoint(rig);
  EXPECT_EQ(rig.word("masked_cps"), 0U);
  EXPECT_EQ(rig.word("unmasked_cps"), 1U);  // taken right after cpsie
  EXPECT_EQ(rig.word("masked_msr"), 1U);
  EXPECT_EQ(rig.word("unmasked_msr"), 2U);  // taken right after msr
  // The board sees the mask the program set.
  const auto writes = rig.probe.at(0);
  ASSERT_EQ(writes.size(), 2U);
  EXPECT_TRUE(writes[0].primask);
  EXPECT_FALSE(writes[1].primask);
  EXPECT_FALSE(rig.board.primask());
}

TEST(EmuExceptions, InterruptControllerWritesHoldAfterDsbAndIsb) {
  Rig rig("nvic_sync");
  runToBreakpoint(rig);
  EXPECT_EQ(rig.word("after_enable"), 1U);   // taken before the load after the ISB
  EXPECT_EQ(rig.word("after_disable"), 1U);  // pending again, but disabled
  EXPECT_TRUE(rig.board.nvic().pending(0));
}

TEST(EmuExceptions, HandlerComesFromTheTableTheOffsetRegisterNames) {
  Rig rig("vtor");
  runToBreakpoint(rig);
  EXPECT_EQ(rig.board.nvic().vtor(), rig.addr("ram_table"));
  EXPECT_EQ(rig.word("which"), 2U);  // the SRAM table's handler, not flash's
  const auto figures = rig.core.handlerFigures();
  ASSERT_EQ(figures.size(), 1U);
  EXPECT_EQ(figures[0].name, "ram_handler");
}

TEST(EmuExceptions, StackDepthIsTheDeepestWordWritten) {
  Rig rig("stack");
  runToBreakpoint(rig);
  // 200 bytes taken by the program, 32 by the frame on top.
  ASSERT_TRUE(rig.core.stackDepth().has_value());
  EXPECT_EQ(*rig.core.stackDepth(), 232U);
}

// EPSR.T comes from bit 0 of the vector. Clear, the first instruction raises
// an invalid-state usage fault; usage faults are disabled at reset, so it
// escalates to the hard fault, whose frame shows the state.
TEST(EmuExceptions, AVectorWithoutTheThumbBitFaultsAtItsFirstInstruction) {
  const struct {
    const char* program;
    const char* entry;
    std::uint32_t stackedIpsr;  // where the fault came from
  } cases[] = {{"arm_state", "reset", 0}, {"arm_vector", "arm_handler", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Rig rig(c.program);
    const RunResult res = rig.run();
    ASSERT_EQ(res.halts.size(), 2U);
    EXPECT_EQ(res.halts[0].kind, HaltKind::Fault);
    EXPECT_EQ(res.halts[0].what,
              "instruction with EPSR.T clear (an invalid state usage fault, escalated to hard fault) at " +
                  hexWord(rig.addr(c.entry)));
    EXPECT_EQ(res.halts[0].code, rig.addr(c.entry));
    EXPECT_EQ(res.halts[1].kind, HaltKind::Breakpoint);
    EXPECT_EQ(res.halts[1].code, 2U) << res.halts[1].what;  // the hard fault handler's
    EXPECT_EQ(rig.word("fault_ipsr"), 3U);
    EXPECT_EQ(rig.word("fault_pc"), rig.addr(c.entry));
    const std::uint32_t xpsr = rig.word("fault_psr");
    EXPECT_EQ(xpsr & kThumbBit, 0U);
    EXPECT_EQ(xpsr & 0x1FFU, c.stackedIpsr);
    if (c.stackedIpsr == 0) {
      EXPECT_NE(rig.word("ran"), 1U);  // nothing of the code at the reset vector ran
    }
  }
}

// The stacked EPSR.T comes back with the frame: returning to the code the
// fault came from faults again, one record however often.
TEST(EmuExceptions, ReturningWithEpsrTClearFaultsAgain) {
  Rig rig("arm_state");
  rig.probe.set(0, 1);
  const RunResult res = rig.run(ms(1));
  EXPECT_EQ(res.reason, StopReason::Duration);
  ASSERT_EQ(res.halts.size(), 1U);
  EXPECT_NE(res.halts[0].what.find("EPSR.T clear"), std::string::npos) << res.halts[0].what;
  EXPECT_GT(res.halts[0].count, 100U);
  EXPECT_NE(rig.word("ran"), 1U);
}

// svc takes SVCall (exception 11) through its vector at the priority SHPR2
// gives it, returning after the svc; if that priority does not pre-empt the
// execution priority it escalates to the hard fault, and inside the hard
// fault handler the core locks up.
TEST(EmuExceptions, SvcTakesSvCallOrEscalates) {
  const struct {
    const char* what;
    std::uint32_t mode;
    std::uint32_t svcs;    // SVCall runs
    std::uint32_t lr;      // EXC_RETURN SVCall saw
    const char* returnTo;  // its stacked return address
    std::uint32_t imm;     // the svc's immediate
    std::uint32_t faults;  // hard fault runs
    const char* faultReturn;
    const char* escalation;  // the fault record's cause
  } cases[] = {
      {"thread mode", 1, 1, 0xFFFFFFF9U, "after_thread_svc", 5, 0, nullptr, nullptr},
      {"PRIMASK set", 2, 0, 0, nullptr, 0, 1, "after_masked_svc",
       "svc #6 escalated to hard fault (SVCall's priority 0 does not pre-empt execution priority 0)"},
      {"nested in a less urgent handler", 3, 1, 0xFFFFFFF1U, "after_irq_svc", 7, 0, nullptr, nullptr},
      {"in a more urgent handler", 4, 0, 0, nullptr, 0, 1, "after_irq_svc",
       "svc #7 escalated to hard fault (SVCall's priority 128 does not pre-empt execution priority 32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(skip);
      Rig rig("svc", EmuOptions{.skip = skip});
      rig.probe.set(0, c.mode);
      const RunResult res = rig.run();
      ASSERT_FALSE(res.halts.empty());
      EXPECT_EQ(res.halts.back().kind, HaltKind::Breakpoint);
      EXPECT_EQ(rig.word("shpr2_read"), 0xE0000000U);  // three bits of SVCall's field
      EXPECT_EQ(rig.word("svc_count"), c.svcs);
      EXPECT_EQ(rig.word("fault_count"), c.faults);
      if (c.svcs > 0) {
        EXPECT_EQ(res.halts.size(), 1U);
        EXPECT_EQ(res.halts[0].code, c.mode);  // the program went on to its end
        EXPECT_EQ(rig.word("svc_ipsr"), 11U);
        EXPECT_EQ(rig.word("svc_lr"), c.lr);
        EXPECT_EQ(rig.word("svc_pc"), rig.addr(c.returnTo));
        EXPECT_EQ(rig.word("svc_imm"), c.imm);
        const auto figures = rig.core.handlerFigures();
        EXPECT_TRUE(std::any_of(figures.begin(), figures.end(), [](const HandlerFigures& f) {
          return f.exception == 11 && f.name == "svc_handler" && f.runs == 1;
        }));
      } else {
        ASSERT_EQ(res.halts.size(), 2U);
        EXPECT_EQ(res.halts[0].kind, HaltKind::Fault);
        EXPECT_EQ(res.halts[0].what,
                  std::string(c.escalation) + " at " + hexWord(rig.addr(c.faultReturn) - 2));
        EXPECT_EQ(rig.word("fault_ipsr"), 3U);
        EXPECT_EQ(rig.word("fault_pc"), rig.addr(c.faultReturn));
        EXPECT_EQ(res.halts[1].code, 99U);  // the hard fault handler's breakpoint
      }
    }
  }

  Rig lockup("svc");
  lockup.probe.set(0, 5);
  const RunResult res = lockup.run();
  ASSERT_EQ(res.halts.size(), 3U);
  EXPECT_NE(res.halts[0].what.find("undefined instruction"), std::string::npos);
  EXPECT_NE(res.halts[1].what.find("svc #8 escalated to hard fault"), std::string::npos) << res.halts[1].what;
  EXPECT_NE(res.halts[1].what.find("execution priority -1"), std::string::npos) << res.halts[1].what;
  EXPECT_EQ(res.halts[2].what.rfind("lockup: svc #8", 0), 0U) << res.halts[2].what;
  EXPECT_EQ(lockup.word("svc_count"), 0U);
}

}  // namespace
}  // namespace emu_test
