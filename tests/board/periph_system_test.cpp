// Signal registers, clocks, PLL, the pin interrupt unit and the register map
// of the peripheral window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chip_bits.h"
#include "regmap.h"
#include "tw/board/board.h"

using namespace tw::board;
using namespace tw::testing::chip;

namespace {

TEST(ControlRegisters, BitZeroDrivesThePinAndTheByteReadsBack) {
  struct Case {
    const char* name;
    std::uint32_t reg;
    PinId pin;
  };
  for (const Case& k : {Case{"CmdControl", CYREG_B1_UDB08_CTL, PinId::CmdPin},
                        Case{"Nodlamp", CYREG_B0_UDB09_CTL, PinId::AckLed}}) {
    SCOPED_TRACE(k.name);
    Board board;
    std::vector<std::pair<bool, Cycles>> changes;
    board.pin(k.pin).listen([&](bool level, Cycles t) { changes.emplace_back(level, t); });
    EXPECT_EQ(board.bus().read(k.reg, 8), 0U) << "power-up";
    board.sched().advanceBy(1000);
    board.bus().write(k.reg, 0x01, 8);
    EXPECT_TRUE(board.pin(k.pin).level());
    EXPECT_EQ(board.bus().read(k.reg, 8), 0x01U);
    board.sched().advanceBy(500);
    board.bus().write(k.reg, 0xFE, 8);
    EXPECT_FALSE(board.pin(k.pin).level()) << "only bit 0 is wired";
    EXPECT_EQ(board.bus().read(k.reg, 8), 0xFEU);
    const std::vector<std::pair<bool, Cycles>> expected{{true, 1000}, {false, 1500}};
    EXPECT_EQ(changes, expected);
  }
}

TEST(Replyline, StatusReadsOnlyZeroOrOne) {
  Board board;
  Pin& resp = board.pin(PinId::CmdResp);
  for (const bool level : {true, false, true}) {
    resp.set(level, board.now());
    EXPECT_EQ(board.bus().read(CYREG_B1_UDB09_ST, 8), level ? 0x01U : 0x00U);
  }
  board.bus().write(CYREG_B1_UDB09_MSK, 0x01, 8);
  EXPECT_EQ(board.bus().read(CYREG_B1_UDB09_MSK, 8), 0x01U);
  board.bus().write(CYREG_B1_UDB09_ST, 0xFF, 8);
  EXPECT_EQ(board.bus().read(CYREG_B1_UDB09_ST, 8), 0x01U) << "the status register is read only";
}

TEST(SharedAuxRegisters, EachReadsBackAsWrittenAndKeepsTheOtherBlocksApart) {
  Board board;
  Bus& bus = board.bus();
  for (const std::uint32_t reg : {CYREG_B0_UDB08_ACTL, CYREG_B0_UDB09_ACTL, CYREG_B1_UDB08_ACTL,
                                  CYREG_B1_UDB09_ACTL, CYREG_B1_UDB10_ACTL}) {
    EXPECT_EQ(bus.read(reg, 8), 0U);
    bus.write(reg, 0xB0, 8);
    EXPECT_EQ(bus.read(reg, 8), 0xB0U);
    bus.write(reg, 0x00, 8);
  }
  // The radio port's transmit aux shares its byte with CmdControl: setting
  // the status interrupt enable leaves the command line alone.
  bus.write(CYREG_B1_UDB08_CTL, 0x01, 8);
  bus.write(CYREG_B1_UDB08_ACTL, bus.read(CYREG_B1_UDB08_ACTL, 8) | kAuxIntEnable, 8);
  EXPECT_TRUE(board.pin(PinId::CmdPin).level());
  EXPECT_EQ(bus.read(CYREG_B1_UDB08_CTL, 8), 0x01U);
}

// Each register that holds bits of several blocks is reported at every
// write, with the interrupt mask from its read to its write.
TEST(SharedAuxRegisters, AChangeNotMaskedThroughoutIsAViolationNamingTheRegister) {
  const struct {
    const char* name;
    bool maskRead;
    bool unmaskBetween;
    bool maskWrite;
    const char* says;  // nullptr: no violation
  } cases[] = {
      {"masked throughout", true, false, true, nullptr},
      {"unmasked", false, false, false, "written with interrupts unmasked"},
      {"masked only for the write", false, false, true,
       "written back with interrupts unmasked since it was read"},
      {"unmasked for a moment in between", true, true, true,
       "written back with interrupts unmasked since it was read"},
      {"unmasked after the read", true, false, false, "written with interrupts unmasked"},
  };
  const std::vector<SharedRegister> regs = Peripherals::sharedRegisters();
  ASSERT_EQ(regs.size(), 5U);
  for (const SharedRegister& r : regs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << r.name << ", " << c.name);
      Board board;
      std::vector<ev::Violation> violations;
      board.events().listen([&](const Event& e) {
        if (const auto* v = e.as<ev::Violation>()) {
          violations.push_back(*v);
        }
      });
      board.setPrimask(c.maskRead);
      const std::uint32_t v = board.bus().read(r.addr, 8);
      if (c.unmaskBetween) {
        board.setPrimask(false);
        board.setPrimask(true);
      }
      board.setPrimask(c.maskWrite);
      board.sched().advanceBy(100);
      board.bus().write(r.addr, v | kAuxIntEnable, 8);
      ASSERT_EQ(board.sharedWrites().size(), 1U);
      const SharedWrite& w = board.sharedWrites()[0];
      EXPECT_EQ(w.addr, r.addr);
      EXPECT_EQ(w.t, 100U);
      EXPECT_EQ(w.value, kAuxIntEnable);
      EXPECT_EQ(w.masked, c.maskWrite);
      if (c.says == nullptr) {
        EXPECT_TRUE(violations.empty());
        continue;
      }
      ASSERT_EQ(violations.size(), 1U);
      char addr[16];
      std::snprintf(addr, sizeof addr, "(0x%08X", r.addr);
      EXPECT_NE(violations[0].what.find(std::string(r.name) + " " + addr), std::string::npos)
          << violations[0].what;
      EXPECT_NE(violations[0].what.find(c.says), std::string::npos) << violations[0].what;
      EXPECT_EQ(violations[0].bytes, std::vector<std::uint8_t>{kAuxIntEnable});
    }
  }
}

TEST(PeripheralWindow, AddressesWithoutARegisterFault) {
  for (const std::uint32_t addr :
       {CyUdbReg(0, 8, CYDEV_UDB_CTL), CyUdbReg(1, 10, CYDEV_UDB_ST), CyUdbReg(1, 11, 0),
        CYREG_CLKDIST_DCFG0_CFG0 + 2, CYREG_PICU15_INTSTAT + 1, CYREG_FASTCLK_PLL_CFG0 + 1}) {
    Board board;
    board.bus().read(addr, 8);
    ASSERT_EQ(board.halts().size(), 1U) << std::hex << addr;
    EXPECT_EQ(board.halts()[0].kind, HaltKind::Fault);
    EXPECT_EQ(board.halts()[0].code, addr);
  }
  Board board;
  for (const std::uint32_t addr :
       {CYREG_B1_UDB09_ST, CYREG_B1_UDB10_MSK, CYREG_PICU15_INTTYPE0, CYREG_PICU15_INTSTAT,
        CYREG_CLKDIST_DCFG2_CFG0 + 1, CYREG_PM_STBY_CFG2, CYREG_CLKDIST_MSTR0}) {
    board.bus().read(addr, 8);
  }
  EXPECT_TRUE(board.halts().empty());
}

TEST(Clocks, RegistersStoreWhatStartUpWrites) {
  Board board;
  Bus& bus = board.bus();
  bus.write(CYREG_CLKDIST_DCFG0_CFG0, 1, 16);
  bus.write(CYREG_CLKDIST_DCFG1_CFG0, 51, 16);
  bus.write(CYREG_CLKDIST_DCFG2_CFG0, 0x1234, 16);
  EXPECT_EQ(bus.read(CYREG_CLKDIST_DCFG1_CFG0, 16), 51U);
  EXPECT_EQ(bus.read(CYREG_CLKDIST_DCFG2_CFG0, 16), 0x1234U);
  EXPECT_EQ(bus.read(CYREG_CLKDIST_DCFG2_CFG0 + 1, 8), 0x12U);
  EXPECT_EQ(board.peripherals().clocks().tickCycles(2), 0x1235U);
  constexpr std::uint8_t kPortClocks = kHostClockEnable | kRadioClockEnable;
  bus.write(CYREG_PM_ACT_CFG2, kAllClockEnables, 8);
  bus.write(CYREG_PM_STBY_CFG2, kPortClocks, 8);
  bus.write(CYREG_CLKDIST_MSTR0, 0x01, 8);
  EXPECT_EQ(bus.read(CYREG_PM_ACT_CFG2, 8), kAllClockEnables);
  EXPECT_EQ(bus.read(CYREG_PM_STBY_CFG2, 8), kPortClocks);
  EXPECT_EQ(bus.read(CYREG_CLKDIST_MSTR0, 8), 0x01U);
  const ClockTree& c = board.peripherals().clocks();
  EXPECT_TRUE(c.running(0) && c.running(1) && c.running(2));
  bus.write(CYREG_PM_ACT_CFG2, kClock1Enable | kHostClockEnable, 8);
  EXPECT_FALSE(c.running(2));
}

// A port at work on a bus clock other than the locked PLL is reported once
// for each change of the clock source, not for every character.
TEST(Clocks, PortsOffThePllAreReportedOncePerChangeOfSource) {
  Board board;
  Bus& bus = board.bus();
  std::vector<std::string> violations;
  board.events().listen([&](const Event& e) {
    if (const auto* v = e.as<ev::Violation>()) {
      violations.push_back(v->what);
    }
  });
  bus.write(CYREG_CLKDIST_DCFG2_CFG0, 155, 16);
  board.setPrimask(true);  // as start-up runs
  bus.write(CYREG_PM_ACT_CFG2, kRadioClockEnable, 8);
  bus.write(CYREG_B1_UDB09_D0, 14, 8);
  bus.write(CYREG_B1_UDB09_D1, 143, 8);
  const auto sendTwo = [&] {
    bus.write(CYREG_B1_UDB08_F0, 0x55, 8);
    bus.write(CYREG_B1_UDB08_F0, 0xAA, 8);
    board.sched().advanceBy(ms(3));
  };
  sendTwo();
  ASSERT_EQ(violations.size(), 1U);
  EXPECT_NE(violations[0].find("holds 0x00, not the PLL"), std::string::npos) << violations[0];

  bus.write(CYREG_FASTCLK_PLL_CFG0, CY_PLL_CFG0_ENABLE, 8);
  board.sched().advanceBy(us(100));
  bus.write(CYREG_CLKDIST_MSTR0, CY_CLKDIST_MSTR0_PLL, 8);
  EXPECT_TRUE(board.peripherals().clocks().busOnPll());
  sendTwo();
  EXPECT_EQ(violations.size(), 1U) << "nothing to report on the locked PLL";

  bus.write(CYREG_FASTCLK_PLL_CFG0, 0x00, 8);
  sendTwo();
  ASSERT_EQ(violations.size(), 3U);
  EXPECT_NE(violations[1].find("stopped the PLL while it drives the bus clock"), std::string::npos);
  EXPECT_NE(violations[2].find("the PLL it selects has not locked"), std::string::npos);
}

// Start-up's test of the lock: up to 25 samples 480 cycles apart, two
// consecutive locks needed.
bool startupSeesLock(Board& board) {
  board.bus().write(CYREG_FASTCLK_PLL_CFG0, CY_PLL_CFG0_ENABLE, 8);
  unsigned streak = 0;
  for (int i = 0; i < 25; ++i) {
    board.sched().advanceBy(480);
    streak = (board.bus().read(CYREG_FASTCLK_PLL_SR, 8) & CY_PLL_SR_LOCK) != 0 ? streak + 1 : 0;
    if (streak == 2) {
      return true;
    }
  }
  return false;
}

TEST(Pll, LockAsStartUpSamplesIt) {
  struct Case {
    const char* name;
    PeripheralConfig cfg;
    bool locks;
  };
  PeripheralConfig never;
  never.pllNeverLocks = true;
  PeripheralConfig flicker;
  flicker.pllLockFlicker = true;
  PeripheralConfig slow;
  slow.pllLockDelay = us(600);  // longer than start-up looks
  for (const Case& k : {Case{"default", PeripheralConfig{}, true}, Case{"never locks", never, false},
                        Case{"flickers", flicker, false}, Case{"too slow", slow, false}}) {
    SCOPED_TRACE(k.name);
    BoardConfig bc;
    bc.peripherals = k.cfg;
    Board board(bc);
    EXPECT_EQ(startupSeesLock(board), k.locks);
  }
}

TEST(Pll, LockBitRisesAtTheDelayAndFallsWhenDisabled) {
  BoardConfig bc;
  bc.peripherals.pllLockDelay = 1000;
  Board board(bc);
  Bus& bus = board.bus();
  board.sched().advanceBy(5000);
  EXPECT_EQ(bus.read(CYREG_FASTCLK_PLL_SR, 8), 0U) << "not enabled";
  bus.write(CYREG_FASTCLK_PLL_CFG0, 0x01, 8);
  board.sched().advanceBy(999);
  EXPECT_EQ(bus.read(CYREG_FASTCLK_PLL_SR, 8), 0U);
  board.sched().advanceBy(1);
  EXPECT_EQ(bus.read(CYREG_FASTCLK_PLL_SR, 8), 1U);
  bus.write(CYREG_FASTCLK_PLL_CFG0, 0x00, 8);
  EXPECT_EQ(bus.read(CYREG_FASTCLK_PLL_SR, 8), 0U);
  bus.write(CYREG_FASTCLK_PLL_CFG0, 0x01, 8);
  board.sched().advanceBy(500);
  bus.write(CYREG_FASTCLK_PLL_CFG0, 0x00, 8);
  bus.write(CYREG_FASTCLK_PLL_CFG0, 0x01, 8);
  board.sched().advanceBy(999);
  EXPECT_EQ(bus.read(CYREG_FASTCLK_PLL_SR, 8), 0U) << "re-enabling starts the wait afresh";
  board.sched().advanceBy(1);
  EXPECT_EQ(bus.read(CYREG_FASTCLK_PLL_SR, 8), 1U);
}

TEST(Picu, EdgesLatchByTypeUntilTheStatusIsRead) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::vector<bool> levels;  // successive levels of ExIsr from low
    std::uint8_t latched;
  };
  const Case cases[] = {
      {"rising edge, rising type", CY_PICU_INTTYPE_RISING, {true}, 0x04},
      {"pulse, rising type", CY_PICU_INTTYPE_RISING, {true, false}, 0x04},
      {"falling edge only, rising type", CY_PICU_INTTYPE_RISING, {false}, 0x00},
      {"rising edge, no type", 0x00, {true, false}, 0x00},
      {"rising edge, falling type", CY_PICU_INTTYPE_FALLING, {true}, 0x00},
      {"pulse, falling type", CY_PICU_INTTYPE_FALLING, {true, false}, 0x04},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Board board;
    Pin& pin = board.pin(PinId::ExIsr);
    if (!k.levels.empty() && !k.levels.front()) {
      pin.set(true, board.now());  // start high so the step below is a falling edge
    }
    board.bus().write(ExIsr__0__INTTYPE, k.type, 8);
    for (const bool level : k.levels) {
      board.sched().advanceBy(us(10));
      pin.set(level, board.now());
    }
    board.sched().advanceBy(ms(1));
    EXPECT_EQ(board.nvic().pending(ExIrq__INTC_NUMBER), k.latched != 0) << "a level request until read";
    EXPECT_EQ(board.bus().read(ExIsr__INTSTAT, 8), k.latched);
    EXPECT_EQ(board.bus().read(ExIsr__INTSTAT, 8), 0U) << "the read cleared the latch";
    EXPECT_FALSE(board.nvic().pending(ExIrq__INTC_NUMBER));
  }
}

TEST(Picu, TypeRegistersStoreAndEdgesFromTheBoardLatch) {
  Board board;
  for (std::uint32_t i = 0; i < 8; ++i) {
    board.bus().write(CYREG_PICU15_INTTYPE0 + i, i, 8);
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(board.bus().read(CYREG_PICU15_INTTYPE0 + i, 8), i);
  }
  board.bus().write(ExIsr__0__INTTYPE, CY_PICU_INTTYPE_RISING, 8);
  board.scheduleEdge(us(100));
  board.sched().advanceTo(us(50));
  EXPECT_FALSE(board.nvic().pending(ExIrq__INTC_NUMBER));
  board.sched().advanceTo(ms(1));
  EXPECT_TRUE(board.nvic().pending(ExIrq__INTC_NUMBER));
  EXPECT_EQ(board.bus().read(ExIsr__INTSTAT, 8), ExIsr__MASK);
}

}  // namespace
