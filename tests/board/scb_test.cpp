// The system control block and SysTick against the ARMv7-M rules: what each
// register reads, which writes take, and how the exception state answers.
#include <gtest/gtest.h>

#include "tw/board/nvic.h"
#include "tw/board/scb.h"
#include "tw/board/scheduler.h"

namespace {

using namespace tw::board;

constexpr std::uint32_t kIcsr = 0xE000ED04U;
constexpr std::uint32_t kAircr = 0xE000ED0CU;
constexpr std::uint32_t kCcr = 0xE000ED14U;
constexpr std::uint32_t kShpr1 = 0xE000ED18U;
constexpr std::uint32_t kShcsr = 0xE000ED24U;
constexpr std::uint32_t kCfsr = 0xE000ED28U;
constexpr std::uint32_t kHfsr = 0xE000ED2CU;
constexpr std::uint32_t kMmfar = 0xE000ED34U;
constexpr std::uint32_t kBfar = 0xE000ED38U;
constexpr std::uint32_t kNvicPri = 0xE000E400U;
constexpr std::uint32_t kSetEna = 0xE000E100U;

constexpr std::uint32_t kCsr = 0xE000E010U;
constexpr std::uint32_t kRvr = 0xE000E014U;
constexpr std::uint32_t kCvr = 0xE000E018U;
constexpr std::uint32_t kCalib = 0xE000E01CU;

class ScbTest : public ::testing::Test {
 protected:
  void irqPriority(unsigned irq, std::uint8_t value) { nvic.write(kNvicPri + irq, value, 8); }
  Nvic nvic;
  SystemControl scb{nvic};
};

TEST_F(ScbTest, FixedRegistersReadAsTheCoreHasThem) {
  EXPECT_EQ(scb.read(0xE000ED00U, 32), 0x412FC231U);  // Cortex-M3
  EXPECT_EQ(scb.read(kCcr, 32), 0x200U);              // STKALIGN: frames are 8-byte aligned
  scb.write(kCcr, 0, 32);
  EXPECT_EQ(scb.read(kCcr, 32), 0x200U);
  EXPECT_EQ(scb.read(kIcsr, 32), 0U);  // thread mode, nothing pending
  EXPECT_EQ(scb.read(kAircr, 32), 0xFA050000U);
  EXPECT_EQ(scb.read(kAircr + 2, 16), 0xFA05U);
}

TEST_F(ScbTest, AircrTakesPriGroupOnlyWithItsKey) {
  struct Case {
    std::uint32_t addr;
    std::uint32_t value;
    unsigned width;
    unsigned group;  // PRIGROUP afterwards
  };
  const Case cases[] = {
      {kAircr, 0x00000500U, 32, 0},                            // no key
      {kAircr, 0xFA050500U, 32, 0},                            // the read-back value is not the key
      {kAircr, 0x05FA0500U, 32, 5}, {kAircr, 0x0300U, 16, 5},  // the key cannot come with a halfword
      {kAircr, 0x05FA0200U, 32, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    scb.write(c.addr, c.value, c.width);
    EXPECT_EQ(nvic.priGroup(), c.group);
    EXPECT_EQ(scb.read(kAircr, 32), 0xFA050000U | (c.group << 8));
  }
}

// With PRIGROUP 5 the group priority is bits 7:6: 0x40 and 0x60 are one
// group, so neither pre-empts the other, and the subpriority only orders
// what is pending.
TEST_F(ScbTest, OnlyAMoreUrgentGroupPreempts) {
  for (const unsigned group : {0U, 5U}) {
    SCOPED_TRACE(group);
    Nvic n;
    SystemControl s{n};
    s.write(kAircr, 0x05FA0000U | (group << 8), 32);
    n.write(kSetEna, 0xF, 32);
    n.write(kNvicPri + 0, 0x60, 8);
    n.write(kNvicPri + 1, 0x40, 8);
    n.write(kNvicPri + 2, 0x20, 8);
    n.write(kNvicPri + 3, 0x40, 8);
    n.pulse(0);
    ASSERT_EQ(n.nextToTake(false), kIrqBase + 0);
    n.enter(kIrqBase + 0);
    n.pulse(1);
    if (group == 0) {
      EXPECT_EQ(n.nextToTake(false), kIrqBase + 1);
      continue;
    }
    EXPECT_FALSE(n.nextToTake(false));
    EXPECT_EQ(n.vectPending(), kIrqBase + 1);
    n.pulse(2);  // group 0x00: pre-empts
    EXPECT_EQ(n.nextToTake(false), kIrqBase + 2);
    n.write(0xE000E280U, 0x4, 32);
    n.exit(kIrqBase + 0);
    n.pulse(0);
    // 0x40 before 0x60 within the group, whatever the numbers.
    EXPECT_EQ(n.nextToTake(false), kIrqBase + 1);
  }
}

TEST_F(ScbTest, IcsrShowsActivePendingAndReturnToBase) {
  nvic.write(kSetEna, 0x3, 32);
  irqPriority(0, 0x40);
  irqPriority(1, 0x80);
  nvic.pulse(0);
  EXPECT_EQ(scb.read(kIcsr, 32), (16U << 12) | (1U << 22));
  nvic.enter(kIrqBase + 0);
  EXPECT_EQ(scb.read(kIcsr, 32), 16U | (1U << 11));
  nvic.pulse(1);  // less urgent: pending, not pre-empting
  EXPECT_EQ(scb.read(kIcsr, 32), 16U | (1U << 11) | (17U << 12) | (1U << 22));
  nvic.enter(kSvCall);
  EXPECT_EQ(scb.read(kIcsr, 32) & 0x1FFU, kSvCall);
  EXPECT_EQ(scb.read(kIcsr, 32) & (1U << 11), 0U);  // interrupt 0 is active below it
}

TEST_F(ScbTest, IcsrSetsAndClearsPendSvSysTickAndNmi) {
  struct Case {
    std::uint32_t write;
    unsigned exception;
    bool pending;
  };
  const Case cases[] = {
      {1U << 28, kPendSv, true},
      {1U << 27, kPendSv, false},
      {1U << 26, kSysTick, true},
      {1U << 25, kSysTick, false},
      {(1U << 28) | (1U << 27), kPendSv, false},
      {1U << 31, kNmi, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    scb.write(kIcsr, c.write, 32);
    EXPECT_EQ(nvic.systemPending(c.exception), c.pending);
  }
  EXPECT_EQ(scb.read(kIcsr, 32) & 0x9C000000U, 1U << 31);
  // NMI first and through PRIMASK; PendSV (lowest priority here) only
  // without the mask.
  scb.write(kIcsr, 1U << 28, 32);
  scb.write(0xE000ED20U, 0x00E00000U, 32);
  EXPECT_EQ(nvic.nextToTake(true), kNmi);
  nvic.enter(kNmi);
  EXPECT_FALSE(nvic.nextToTake(false));
  nvic.exit(kNmi);
  EXPECT_FALSE(nvic.nextToTake(true));
  EXPECT_EQ(nvic.nextToTake(false), kPendSv);
}

TEST_F(ScbTest, SystemHandlerPrioritiesKeepTheirImplementedBits) {
  for (unsigned i = 0; i < 3; ++i) {
    scb.write(kShpr1 + 4 * i, 0xFFFFFFFFU, 32);
  }
  EXPECT_EQ(scb.read(kShpr1, 32), 0x00E0E0E0U);
  EXPECT_EQ(scb.read(kShpr1 + 4, 32), 0xE0000000U);
  EXPECT_EQ(scb.read(kShpr1 + 8, 32), 0xE0E00000U);
  scb.write(kShpr1 + 10, 0x40, 8);  // PendSV's byte
  EXPECT_EQ(nvic.priorityOf(kPendSv), 0x40);
  EXPECT_EQ(nvic.priorityOf(kSysTick), 0xE0);
  EXPECT_EQ(nvic.priorityOf(kBusFault), 0xE0);
}

TEST_F(ScbTest, ShcsrHoldsTheFaultEnablesAndShowsActiveAndPended) {
  scb.write(kShcsr, 0xFFFFFFFFU, 32);
  EXPECT_EQ(scb.read(kShcsr, 32), 0x00070000U);  // active and pended are the core's own
  EXPECT_TRUE(nvic.faultEnabled(kBusFault));
  nvic.enter(kSvCall);
  nvic.pendSystem(kBusFault);
  EXPECT_EQ(scb.read(kShcsr, 32), 0x00070000U | (1U << 7) | (1U << 14));
  scb.write(kShcsr + 2, 0x2, 8);  // BUSFAULTENA alone
  EXPECT_FALSE(nvic.faultEnabled(kMemManage));
  EXPECT_TRUE(nvic.faultEnabled(kBusFault));
  EXPECT_FALSE(nvic.faultEnabled(kUsageFault));
}

TEST_F(ScbTest, FaultStatusIsWriteOneToClear) {
  scb.recordFault(fsr::kPreciseErr | fsr::kBfarValid, 0x60000008U);
  scb.recordFault(fsr::kUndefInstr, 0x1234U);
  scb.recordHardFault(fsr::kForced);
  EXPECT_EQ(scb.read(kCfsr, 32), 0x00018200U);
  EXPECT_EQ(scb.read(kBfar, 32), 0x60000008U);
  EXPECT_EQ(scb.read(kMmfar, 32), 0U);  // no MMARVALID: left alone
  EXPECT_EQ(scb.read(kHfsr, 32), 0x40000000U);
  EXPECT_EQ(scb.read(kCfsr + 1, 8), 0x82U);  // BFSR
  scb.write(kCfsr + 1, 0x02, 8);             // PRECISERR only
  EXPECT_EQ(scb.read(kCfsr, 32), 0x00018000U);
  scb.write(kCfsr, 0x00010000U, 32);
  EXPECT_EQ(scb.read(kCfsr, 32), 0x00008000U);
  scb.write(kHfsr, 0, 32);  // zeros clear nothing
  EXPECT_EQ(scb.read(kHfsr, 32), 0x40000000U);
  scb.write(kHfsr, 0x40000000U, 32);
  EXPECT_EQ(scb.read(kHfsr, 32), 0U);
}

// --------------------------------------------------------------- SysTick

class SysTickTest : public ::testing::Test {
 protected:
  std::uint32_t at(Cycles t, std::uint32_t reg) {
    sched.advanceTo(t);
    return tick.read(reg, 32);
  }
  Scheduler sched;
  Nvic nvic;
  SysTick tick{sched, nvic};
};

TEST_F(SysTickTest, RegistersAtReset) {
  EXPECT_EQ(tick.read(kCsr, 32), 0x4U);  // the core clock, the only source
  EXPECT_EQ(tick.read(kCalib, 32), 0x80000000U | 239999U);
  tick.write(kRvr, 0xFFFFFFFFU, 32);
  EXPECT_EQ(tick.read(kRvr, 32), 0x00FFFFFFU);
}

// Reload 99: from a cleared count the first tick loads 99, the 100th
// reaches 0, and so on every 100 cycles.
TEST_F(SysTickTest, CountsDownOnTheBusClockAndReloads) {
  sched.advanceTo(1000);
  tick.write(kRvr, 99, 32);
  tick.write(kCvr, 5, 32);
  EXPECT_EQ(tick.read(kCvr, 32), 0U);  // any write clears it
  tick.write(kCsr, 0x5, 32);
  const std::pair<Cycles, std::uint32_t> cases[] = {{1000, 0},  {1001, 99}, {1050, 50}, {1100, 0},
                                                    {1101, 99}, {1199, 1},  {1200, 0},  {1201, 99}};
  for (const auto& [t, value] : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(at(t, kCvr), value);
  }
}

TEST_F(SysTickTest, CountFlagIsSetAtZeroAndClearedByReading) {
  tick.write(kRvr, 99, 32);
  tick.write(kCsr, 0x1, 32);
  EXPECT_EQ(at(99, kCsr) & (1U << 16), 0U);
  EXPECT_EQ(at(100, kCsr) & (1U << 16), 1U << 16);
  EXPECT_EQ(tick.read(kCsr, 32) & (1U << 16), 0U);
  EXPECT_EQ(at(350, kCsr) & (1U << 16), 1U << 16);  // set at 200 and 300: one flag
  EXPECT_EQ(sched.nextTime(), std::optional<Cycles>(400));
  // Without the interrupt, nothing is scheduled while the flag waits to be
  // read; reading it asks for the next zero.
  sched.advanceTo(420);
  EXPECT_FALSE(sched.nextTime());
  EXPECT_EQ(tick.read(kCsr, 32) & (1U << 16), 1U << 16);
  EXPECT_EQ(sched.nextTime(), std::optional<Cycles>(500));
  sched.advanceTo(510);
  tick.write(kCvr, 0, 32);  // clears the flag too
  EXPECT_EQ(tick.read(kCsr, 32) & (1U << 16), 0U);
}

TEST_F(SysTickTest, TickIntPendsSysTickAtEveryZero) {
  tick.write(kRvr, 239, 32);
  tick.write(kCsr, 0x3, 32);
  for (const Cycles zero : {240U, 480U, 720U}) {
    SCOPED_TRACE(zero);
    sched.advanceTo(zero - 1);
    EXPECT_FALSE(nvic.systemPending(kSysTick));
    sched.advanceTo(zero);
    EXPECT_TRUE(nvic.systemPending(kSysTick));
    EXPECT_EQ(nvic.nextToTake(false), kSysTick);
    nvic.enter(kSysTick);
    nvic.exit(kSysTick);
  }
  tick.write(kCsr, 0x1, 32);  // TICKINT off: no more requests
  sched.advanceTo(2000);
  EXPECT_FALSE(nvic.systemPending(kSysTick));
}

TEST_F(SysTickTest, DisablingHoldsTheCountAndAReloadTakesAtTheNextZero) {
  tick.write(kRvr, 99, 32);
  tick.write(kCsr, 0x1, 32);
  EXPECT_EQ(at(30, kCvr), 70U);
  tick.write(kCsr, 0x0, 32);
  EXPECT_EQ(at(5000, kCvr), 70U);
  tick.write(kCsr, 0x1, 32);
  EXPECT_EQ(at(5010, kCvr), 60U);
  tick.write(kRvr, 9, 32);  // the count runs on; the new reload comes after 0
  EXPECT_EQ(at(5070, kCvr), 0U);
  EXPECT_EQ(at(5071, kCvr), 9U);
  EXPECT_EQ(at(5080, kCvr), 0U);
  tick.write(kRvr, 0, 32);  // a reload of 0 stops it at 0
  EXPECT_EQ(at(5200, kCvr), 0U);
  EXPECT_EQ(tick.read(kCsr, 32) & (1U << 16), 1U << 16);
  EXPECT_FALSE(sched.nextTime());
}

}  // namespace
