// The system control block, SysTick, the process stack and the fault status
// registers as programs on the emulated core see them, against the ARMv7-M
// rules.
#include <gtest/gtest.h>

#include <vector>

#include "emu_rig.h"

namespace emu_test {
namespace {

std::vector<std::uint32_t> log(const Rig& rig) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < rig.word("log_len") && i < 16; ++i) {
    out.push_back(rig.word("log", 4 * i));
  }
  return out;
}

std::vector<Cycles> times(const Rig& rig, std::uint32_t offset) {
  std::vector<Cycles> out;
  for (const auto& w : rig.probe.at(offset)) {
    out.push_back(w.t);
  }
  return out;
}

// Runs `program` in `mode` to its final breakpoint, with and without
// fast-forward, and hands each finished rig to `check`.
template <class Check>
void eachWay(const char* program, std::uint32_t mode, std::uint32_t reason, const Check& check) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Rig rig(program, EmuOptions{.skip = skip});
    rig.probe.set(0, mode);
    const RunResult res = rig.run();
    ASSERT_FALSE(res.halts.empty());
    EXPECT_EQ(res.halts.back().kind, HaltKind::Breakpoint) << res.halts.back().what;
    EXPECT_EQ(res.halts.back().code, reason) << res.halts.back().what;
    check(rig, res);
  }
}

TEST(EmuSystem, RegistersReadAsArchitected) {
  eachWay("system_regs", 2, 2, [](const Rig& rig, const RunResult&) {
    EXPECT_EQ(rig.word("ccr_read"), 0x200U);  // STKALIGN
    EXPECT_EQ(rig.word("aircr_reset"), 0xFA050000U);
    EXPECT_EQ(rig.word("icsr_reset"), 0U);
    EXPECT_EQ(rig.word("shpr1_read"), 0x00E0E0E0U);
    EXPECT_EQ(rig.word("shpr2_read"), 0xE0000000U);
    EXPECT_EQ(rig.word("shpr3_read"), 0xE0E00000U);
    EXPECT_EQ(rig.word("shcsr_read"), 0x00070000U);
  });
}

// PendSV (0xC0) set from the thread runs at once; set from a handler at 0x40
// it waits and runs when that returns; set and cleared with PRIMASK held, it
// never runs.
TEST(EmuSystem, PendSvRunsAtItsPriority) {
  eachWay("system_regs", 1, 1, [](const Rig& rig, const RunResult&) {
    EXPECT_EQ(log(rig), (std::vector<std::uint32_t>{1, 5, 2, 3, 1, 6, 9}));
    EXPECT_EQ(rig.word("pendsv_ipsr"), kPendSv);
    EXPECT_EQ(rig.word("icsr_in_pendsv"), kPendSv | (1U << 11));  // VECTACTIVE, RETTOBASE
    // In irq0: VECTACTIVE 16, RETTOBASE, VECTPENDING 14, PENDSVSET.
    EXPECT_EQ(rig.word("icsr_in_irq"), 16U | (1U << 11) | (kPendSv << 12) | (1U << 28));
    EXPECT_EQ(rig.word("icsr_masked"), (kPendSv << 12) | (1U << 28));
    EXPECT_EQ(rig.word("icsr_cleared"), 0U);
  });
}

// irq0 at 0x60 runs (2), pends irq1 at 0x40: without the key PRIGROUP stays
// 0 and irq1 pre-empts (4 before 3); with PRIGROUP 5 both are group 0x40 and
// irq1 waits for irq0 to return.
TEST(EmuSystem, PriGroupDecidesPreemption) {
  const struct {
    std::uint32_t mode;
    std::uint32_t aircr;
    std::vector<std::uint32_t> log;
  } cases[] = {
      {2, 0xFA050000U, {2, 4, 3, 9}},
      {3, 0xFA050500U, {2, 3, 4, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    eachWay("system_regs", c.mode, 2, [&c](const Rig& rig, const RunResult&) {
      EXPECT_EQ(rig.word("aircr_read"), c.aircr);
      EXPECT_EQ(log(rig), c.log);
    });
  }
}

TEST(EmuSystem, ThreadOnTheProcessStack) {
  constexpr std::uint32_t kProcessTop = 0x20006000U;
  constexpr std::uint32_t kMainTop = 0x20008000U;
  eachWay("process_stack", 0, 1, [&](const Rig& rig, const RunResult&) {
    EXPECT_EQ(rig.word("thread_sp"), kProcessTop);
    // The frame went on the process stack; the handler runs on the main one.
    EXPECT_EQ(rig.word("outer_lr"), 0xFFFFFFFDU);
    EXPECT_EQ(rig.word("outer_sp"), kMainTop);
    EXPECT_EQ(rig.word("outer_msp"), kMainTop);
    EXPECT_EQ(rig.word("outer_psp"), kProcessTop - 32);
    EXPECT_EQ(rig.word("outer_control"), 0U);  // SPSEL cleared in the handler
    const std::uint32_t stackedPc = rig.word("outer_stacked_pc");
    EXPECT_GE(stackedPc, rig.addr("after_pend"));
    EXPECT_LE(stackedPc, rig.addr("after_pend") + 4);
    // Nested: back to a handler, frame on the main stack.
    EXPECT_EQ(rig.word("inner_lr"), 0xFFFFFFF1U);
    EXPECT_EQ(rig.word("inner_sp"), kMainTop - 32);
    // Back in the thread on the process stack, the frame's registers back.
    EXPECT_EQ(rig.word("after_sp"), kProcessTop);
    EXPECT_EQ(rig.word("after_control"), 2U);
    EXPECT_EQ(rig.word("after_psp"), kProcessTop);
    EXPECT_EQ(rig.word("after_msp"), kMainTop);
    const std::uint32_t regs[] = {0x10101010U, 0x11111111U, 0x22222222U, 0x33333333U, 0x12121212U};
    for (std::uint32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(rig.word("after_regs", 4 * i), regs[i]) << "register " << i;
    }
    EXPECT_EQ(rig.word("svc_lr"), 0xFFFFFFFDU);
    EXPECT_EQ(rig.word("svc_psp"), kProcessTop - 32);
    EXPECT_EQ(rig.word("svc_sp"), kMainTop);
    EXPECT_EQ(rig.word("final_sp"), kProcessTop);
  });
}

// The poll loop is a few cycles long: a zero is seen within that of its time.
constexpr Cycles kPollSlack = 12;

TEST(EmuSystem, SysTickCountFlagEveryReloadPlusOneCycles) {
  eachWay("systick", 1, 1, [](const Rig& rig, const RunResult&) {
    EXPECT_EQ(rig.word("calib_read"), 0x80000000U | 239999U);  // no reference clock; 10 ms
    EXPECT_EQ(rig.word("csr_reset"), 0x4U);
    EXPECT_EQ(rig.word("rvr_read"), 0x00FFFFFFU);
    const std::vector<Cycles> t = times(rig, 4);
    ASSERT_EQ(t.size(), 4U);
    for (std::size_t i = 1; i < t.size(); ++i) {
      SCOPED_TRACE(i);
      const Cycles due = t[0] + 1000 * i;
      EXPECT_GE(t[i], due - kPollSlack);
      EXPECT_LE(t[i], due + kPollSlack);
    }
    EXPECT_EQ(rig.word("flag_again"), 0x5U);  // COUNTFLAG cleared by the read before
  });
}

TEST(EmuSystem, SysTickCountFollowsVirtualTime) {
  eachWay("systick", 2, 2, [](const Rig& rig, const RunResult&) {
    const auto reads = rig.probe.at(8);
    ASSERT_EQ(reads.size(), 2U);
    EXPECT_GT(reads[1].t - reads[0].t, 100U);
    EXPECT_EQ(reads[0].value - reads[1].value, reads[1].t - reads[0].t);
    EXPECT_LT(reads[0].value, 0x00FFFFFFU);
    EXPECT_GT(reads[0].value, 0x00FFFFFFU - 100);
    const std::uint32_t cleared = rig.word("cvr_cleared");
    EXPECT_TRUE(cleared == 0 || cleared > 0x00FFFFFFU - kPollSlack) << cleared;
    EXPECT_EQ(rig.word("csr_cleared"), 0x5U);
  });
}

TEST(EmuSystem, SysTickInterruptEveryPeriod) {
  eachWay("systick", 3, 3, [](const Rig& rig, const RunResult&) {
    EXPECT_EQ(rig.word("ticks"), 5U);
    const std::vector<Cycles> t = times(rig, 4);
    ASSERT_EQ(t.size(), 6U);  // the start, then one per run
    for (std::size_t i = 1; i < t.size(); ++i) {
      SCOPED_TRACE(i);
      const Cycles due = t[0] + 2400 * i;
      EXPECT_GE(t[i], due);
      EXPECT_LE(t[i], due + kPollSlack + kExceptionEntryCycles);
    }
  });
}

struct FaultStatusCase {
  std::uint32_t mode;
  const char* what;
  unsigned ipsr;
  std::uint32_t cfsr;
  std::uint32_t hfsr;
  std::uint32_t bfar;
};

TEST(EmuSystem, FaultsSetTheirStatusAndClearByWritingOnes) {
  constexpr std::uint32_t kForced = 1U << 30;
  constexpr std::uint32_t kPrecise = (1U << 9) | (1U << 15);  // PRECISERR, BFARVALID
  const FaultStatusCase cases[] = {
      {1, "undefined instruction", kHardFault, 1U << 16, kForced, 0},
      {2, "branch to an even address", kHardFault, 1U << 17, kForced, 0},
      {3, "read outside the memory map", kHardFault, kPrecise, kForced, 0x60000000U},
      {4, "write outside the memory map", kHardFault, kPrecise, kForced, 0x60000008U},
      {5, "fetch outside the memory map", kHardFault, 1U << 8, kForced, 0},
      {6, "fetch from the system region", kHardFault, 1U << 0, kForced, 0},
      {7, "write to flash", kHardFault, kPrecise, kForced, 0x100U},
      {8, "svc with PRIMASK set", kHardFault, 0, kForced, 0},
      {9, "bus faults enabled", kBusFault, kPrecise, 0, 0x60000000U},
      {10, "usage faults enabled", kUsageFault, 1U << 16, 0, 0},
      {11, "return to a handler from the last one", kHardFault, 1U << 18, kForced, 0},
      {12, "memory management faults enabled", kMemManage, 1U << 0, 0, 0},
      {13, "bus faults enabled, PRIMASK set", kHardFault, kPrecise, kForced, 0x60000000U},
  };
  for (const FaultStatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    eachWay("fault_status", c.mode, 99, [&c](const Rig& rig, const RunResult& res) {
      ASSERT_EQ(res.halts.size(), 2U);
      EXPECT_EQ(res.halts[0].kind, HaltKind::Fault);
      EXPECT_EQ(rig.word("seen_ipsr"), c.ipsr) << res.halts[0].what;
      EXPECT_EQ(rig.word("seen_cfsr"), c.cfsr);
      EXPECT_EQ(rig.word("seen_hfsr"), c.hfsr);
      EXPECT_EQ(rig.word("seen_bfar"), c.bfar);
      EXPECT_EQ(rig.word("seen_mmfar"), 0U);  // no data access faults without an MPU
      EXPECT_EQ(rig.word("cleared_cfsr"), 0U);
      EXPECT_EQ(rig.word("cleared_hfsr"), 0U);
      if (c.mode == 1) {
        EXPECT_EQ(rig.word("seen_pc"), rig.addr("udf_here"));
      }
      if (c.mode == 2) {
        EXPECT_EQ(rig.word("seen_pc"), rig.addr("even_target"));
      }
    });
  }
}

}  // namespace
}  // namespace emu_test
