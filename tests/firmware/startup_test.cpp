// Start-up as the reset path runs it on the host build: the device
// configuration, the clocks and the PLL lock wait, and its failure.
#include <gtest/gtest.h>

#include <iterator>

#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

namespace tw::board::testing {
namespace {

using namespace ::tw::testing::chip;

struct PllCase {
  const char* name;
  bool neverLocks;
  bool flicker;
  Cycles lockDelay;
  bool starts;
};

class PllStartup : public ::testing::TestWithParam<PllCase> {};

TEST_P(PllStartup, MainRunsOnlyAfterTwoConsecutiveLockedSamples) {
  const PllCase& c = GetParam();
  BoardConfig config;
  config.peripherals.pllNeverLocks = c.neverLocks;
  config.peripherals.pllLockFlicker = c.flicker;
  config.peripherals.pllLockDelay = c.lockDelay;
  FwRig rig(config);
  const RunResult r = rig.board.run(rig.fw, ms(500));

  // main's first act on the module is a configuration frame.
  const bool mainRan = !rig.frames().empty();
  EXPECT_EQ(mainRan, c.starts);
  if (c.starts) {
    EXPECT_TRUE(r.halts.empty());
    EXPECT_EQ(TW_FW_VAR(rig, CyStartupErrorCode), 0U);
    return;
  }
  ASSERT_EQ(r.halts.size(), 1U);
  EXPECT_EQ(r.halts[0].kind, HaltKind::Hang);
  EXPECT_NE(r.halts[0].what.find("start-up failure loop"), std::string::npos) << r.halts[0].what;
  EXPECT_EQ(r.halts[0].code, 3U);
  EXPECT_EQ(TW_FW_VAR(rig, CyStartupErrorCode), 3U);
  // 25 samples, 480 cycles apart: the loop is reached within a little more
  // than 24 waits and the accesses between them, long before any timeout.
  EXPECT_GE(r.halts[0].t, Cycles{24 * 480});
  EXPECT_LT(r.halts[0].t, Cycles{25 * 480 + 2000});
  // The device configuration ran before the clocks: Cmd_pin is high.
  EXPECT_TRUE(rig.board.pin(PinId::CmdPin).level());
}

INSTANTIATE_TEST_SUITE_P(Cases, PllStartup,
                         ::testing::Values(PllCase{"LocksSoon", false, false, us(20), true},
                                           // Lock seen on the last two samples only.
                                           PllCase{"LocksJustInTime", false, false, Cycles{23 * 480}, true},
                                           PllCase{"LocksTooLate", false, false, Cycles{26 * 480}, false},
                                           PllCase{"NeverLocks", true, false, us(20), false},
                                           // One locked sample at a time is not a lock.
                                           PllCase{"Flickers", false, true, us(20), false}),
                         [](const ::testing::TestParamInfo<PllCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(DeviceConfiguration, LeavesWhatTheFirmwareReliesOn) {
  FwRig rig;
  rig.exec([&] { rig.fw.startup(); }, ms(10));
  Bus& bus = rig.board.bus();
  EXPECT_EQ(bus.read(CmdControl_Sync_ctrl_reg__CONTROL_REG, 8), 0x01U);
  EXPECT_TRUE(rig.board.pin(PinId::CmdPin).level());
  EXPECT_EQ(bus.read(Clock_1__CFG0, 16), 1U);
  EXPECT_EQ(bus.read(Hostlink_IntClock__CFG0, 16), 51U);
  EXPECT_EQ(bus.read(Modlink_IntClock__CFG0, 16), 155U);
  EXPECT_EQ(bus.read(CYREG_PM_ACT_CFG2, 8) & kAllClockEnables, kAllClockEnables);
  EXPECT_EQ(bus.read(ExIsr__0__INTTYPE, 8), CY_PICU_INTTYPE_RISING);
  // The RAM table is active, with every entry but stack and reset on the
  // default handler, and interrupts still masked for main.
  EXPECT_EQ(rig.board.nvic().vtor(), CYDEV_SRAM_BASE);
  const auto& table = TW_FW_VAR(rig, CyRamVectors);
  const auto dflt = TW_FW(rig, IntDefaultHandler);
  for (unsigned i = CY_INT_NMI_IDX; i < std::size(table); ++i) {
    EXPECT_EQ(table[i], dflt) << "entry " << i;
  }
  EXPECT_EQ(rig.board.nvic().read(CYREG_NVIC_SETENA0, 32), 0U);
}

// A halt names the firmware function it came from: the breakpoint's caller,
// not the backend that raised it.
TEST(HaltLocation, BreakpointNamesTheFunctionThatHalted) {
  FwRig rig;
  const RunResult r = rig.exec([&] { TW_FW(rig, CyIntSetPriority)(0, 99); });
  ASSERT_EQ(r.halts.size(), 1U);
  EXPECT_EQ(r.halts[0].kind, HaltKind::Breakpoint);
  EXPECT_EQ(r.halts[0].where, "CyIntSetPriority");
}

}  // namespace
}  // namespace tw::board::testing
