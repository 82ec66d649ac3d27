// Signal registers, clocks, PLL, the pin interrupt unit and the register map
// of the peripheral window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chip_bits.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"

using namespace tw::board;
using namespace tw::testing::chip;

namespace {

TEST(ControlRegisters, BitZeroDrivesThePinAndTheByteReadsBack) {
  struct Case {
    const char* name;
    std::uint32_t reg;
    PinId pin;
  };
  for (const Case& k : {Case{"CmdControl", chip::kCmdControl, PinId::CmdPin},
                        Case{"Nodlamp", chip::kNodlamp, PinId::AckLed}}) {
    SCOPED_TRACE(k.name);
    Board board;
    std::vector<std::pair<bool, Cycles>> changes;
    // The listener hears changes, not the level at the time it is added, so the two writes that
    // flip bit 0 give two entries, stamped 1000 and 1000 + 500 = 1500.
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
    EXPECT_EQ(board.bus().read(chip::kReplyline, 8), level ? 0x01U : 0x00U);
  }
  board.bus().write(chip::kReplylineMask, 0x01, 8);
  EXPECT_EQ(board.bus().read(chip::kReplylineMask, 8), 0x01U);
  // The pin is still high from the loop's last pass, so the 0x01 read back is the pin's level and
  // not a bit of the 0xFF written.
  board.bus().write(chip::kReplyline, 0xFF, 8);
  EXPECT_EQ(board.bus().read(chip::kReplyline, 8), 0x01U) << "the status register is read only";
}

TEST(SharedAuxRegisters, EachReadsBackAsWrittenAndKeepsTheOtherBlocksApart) {
  Board board;
  Bus& bus = board.bus();
  for (const std::uint32_t reg : {chip::kHostTxAux, chip::kRadioRxStatusAux, chip::kRadioTxAux,
                                  chip::kReplylineAux, chip::kRadioRxShifterAux}) {
    EXPECT_EQ(bus.read(reg, 8), 0U);
    bus.write(reg, 0xB0, 8);
    EXPECT_EQ(bus.read(reg, 8), 0xB0U);
    bus.write(reg, 0x00, 8);
  }
  // The radio port's transmit aux shares its byte with CmdControl: setting
  // the status interrupt enable leaves the command line alone.
  bus.write(chip::kCmdControl, 0x01, 8);
  // Reading first keeps the bits that other blocks have in the byte; a plain write of the enable
  // would zero them.
  bus.write(chip::kRadioTxAux, bus.read(chip::kRadioTxAux, 8) | kAuxIntEnable, 8);
  EXPECT_TRUE(board.pin(PinId::CmdPin).level());
  EXPECT_EQ(bus.read(chip::kCmdControl, 8), 0x01U);
}

// Each register that holds bits of several blocks is reported at every
// write, with the interrupt mask from its read to its write.
TEST(SharedAuxRegisters, AChangeNotMaskedThroughoutIsAViolationNamingTheRegister) {
  // The three flags set the interrupt mask at the read, between, and at the write. An unmasked
  // write is reported as such whatever went before, as in the second case, where the read was
  // unmasked too. A masked write is reported when interrupts were open at the read or at some
  // moment after it.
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
      // A fresh board for each pass, since the checks expect one logged write, at most one
      // violation and a register that reads 0 at first.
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
        // Masked again at once: at the write the mask is set as it was at the read, so the board
        // has to remember the gap and cannot go by the present state.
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

TEST(Clocks, RegistersStoreWhatStartUpWrites) {
  Board board;
  Bus& bus = board.bus();
  bus.write(chip::clockDivider(chip::kClock1), 1, 16);
  bus.write(chip::clockDivider(chip::kHostClock), 51, 16);
  // The two bytes differ, which shows their order: the higher address holds the high byte, 0x12.
  // The clock divides by one more than the register holds, so a tick is 0x1235 cycles.
  bus.write(chip::clockDivider(chip::kRadioClock), 0x1234, 16);
  EXPECT_EQ(bus.read(chip::clockDivider(chip::kHostClock), 16), 51U);
  EXPECT_EQ(bus.read(chip::clockDivider(chip::kRadioClock), 16), 0x1234U);
  EXPECT_EQ(bus.read(chip::clockDivider(chip::kRadioClock) + 1, 8), 0x12U);
  EXPECT_EQ(board.peripherals().clocks().tickCycles(2), 0x1235U);
  constexpr std::uint8_t kPortClocks = kHostClockEnable | kRadioClockEnable;
  bus.write(chip::kActiveEnables, kAllClockEnables, 8);
  bus.write(chip::kStandbyEnables, kPortClocks, 8);
  bus.write(chip::kMasterClock, 0x01, 8);
  EXPECT_EQ(bus.read(chip::kActiveEnables, 8), kAllClockEnables);
  EXPECT_EQ(bus.read(chip::kStandbyEnables, 8), kPortClocks);
  EXPECT_EQ(bus.read(chip::kMasterClock, 8), 0x01U);
  const ClockTree& c = board.peripherals().clocks();
  EXPECT_TRUE(c.running(0) && c.running(1) && c.running(2));
  // Leaves out the radio clock's enable; that clock has index 2.
  bus.write(chip::kActiveEnables, kClock1Enable | kHostClockEnable, 8);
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
  bus.write(chip::clockDivider(chip::kRadioClock), 155, 16);
  board.setPrimask(true);  // as start-up runs
  bus.write(chip::kActiveEnables, kRadioClockEnable, 8);
  bus.write(chip::kRadioBitClockD0, 14, 8);
  bus.write(chip::kRadioBitClockD1, 143, 8);
  // Two characters per call tell one report per change from one per character. At 2496 cycles a
  // bit each takes about 1.04 ms, so 3 ms sees both out.
  const auto sendTwo = [&] {
    bus.write(chip::kRadioTxFifo, 0x55, 8);
    bus.write(chip::kRadioTxFifo, 0xAA, 8);
    board.sched().advanceBy(ms(3));
  };
  sendTwo();
  ASSERT_EQ(violations.size(), 1U);
  EXPECT_NE(violations[0].find("holds 0x00, not the PLL"), std::string::npos) << violations[0];

  bus.write(chip::kPllConfig, chip::kPllEnable, 8);
  // Gives the PLL time to lock before the bus clock is switched to it, so that neither the switch
  // nor the characters after it bring a report.
  board.sched().advanceBy(us(100));
  bus.write(chip::kMasterClock, chip::kMasterClockPll, 8);
  EXPECT_TRUE(board.peripherals().clocks().busOnPll());
  sendTwo();
  EXPECT_EQ(violations.size(), 1U) << "nothing to report on the locked PLL";

  // The PLL stays selected while it is stopped. That adds two reports, in this order: one for
  // stopping a clock in use, and one, not two, for the pair of characters sent with the selected
  // PLL unlocked.
  bus.write(chip::kPllConfig, 0x00, 8);
  sendTwo();
  ASSERT_EQ(violations.size(), 3U);
  EXPECT_NE(violations[1].find("stopped the PLL while it drives the bus clock"), std::string::npos);
  EXPECT_NE(violations[2].find("the PLL it selects has not locked"), std::string::npos);
}

// Start-up's test of the lock: up to 25 samples 480 cycles apart, two
// consecutive locks needed.
bool startupSeesLock(Board& board) {
  // The window is 25 * 480 = 12000 cycles, 500 us at 24 MHz. The first sample comes 480 cycles
  // after the enable, so success is possible from cycle 960 on.
  board.bus().write(chip::kPllConfig, chip::kPllEnable, 8);
  unsigned streak = 0;
  for (int i = 0; i < 25; ++i) {
    board.sched().advanceBy(480);
    streak = (board.bus().read(chip::kPllStatus, 8) & chip::kPllLocked) != 0 ? streak + 1 : 0;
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
  // 600 us is 14400 cycles, past the last sample at 12000. The flickering PLL fails for another
  // reason: its lock bit is not seen set in two samples running.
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
  // Time spent disabled must not count towards the delay: five times the delay goes by here, and
  // the bit still rises exactly 1000 cycles after the enable.
  board.sched().advanceBy(5000);
  EXPECT_EQ(bus.read(chip::kPllStatus, 8), 0U) << "not enabled";
  bus.write(chip::kPllConfig, 0x01, 8);
  board.sched().advanceBy(999);
  EXPECT_EQ(bus.read(chip::kPllStatus, 8), 0U);
  board.sched().advanceBy(1);
  EXPECT_EQ(bus.read(chip::kPllStatus, 8), 1U);
  bus.write(chip::kPllConfig, 0x00, 8);
  EXPECT_EQ(bus.read(chip::kPllStatus, 8), 0U);
  bus.write(chip::kPllConfig, 0x01, 8);
  // Breaks the wait off halfway and starts it again. Had the first 500 cycles counted, or had the
  // end of the first wait still been due, the bit would rise 500 cycles into the second wait, well
  // before the check at 999.
  board.sched().advanceBy(500);
  bus.write(chip::kPllConfig, 0x00, 8);
  bus.write(chip::kPllConfig, 0x01, 8);
  board.sched().advanceBy(999);
  EXPECT_EQ(bus.read(chip::kPllStatus, 8), 0U) << "re-enabling starts the wait afresh";
  board.sched().advanceBy(1);
  EXPECT_EQ(bus.read(chip::kPllStatus, 8), 1U);
}

TEST(Picu, EdgesLatchByTypeUntilTheStatusIsRead) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::vector<bool> levels;  // successive levels of ExIsr from low
    std::uint8_t latched;
  };
  // 0x04 is bit 2, the one for the ExIsr pin. A pulse has both edges, so it latches under either
  // type, and the latch outlasts the level: the pin is low again when the status is read.
  const Case cases[] = {
      {"rising edge, rising type", chip::kIntTypeRising, {true}, 0x04},
      {"pulse, rising type", chip::kIntTypeRising, {true, false}, 0x04},
      {"falling edge only, rising type", chip::kIntTypeRising, {false}, 0x00},
      {"rising edge, no type", 0x00, {true, false}, 0x00},
      {"rising edge, falling type", chip::kIntTypeFalling, {true}, 0x00},
      {"pulse, falling type", chip::kIntTypeFalling, {true, false}, 0x04},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Board board;
    Pin& pin = board.pin(PinId::ExIsr);
    // A case that begins with false needs a high pin, or its first step would go from low to low
    // and prove nothing. The pin is raised before the type is written, while no edge type is set,
    // so this rise does not latch.
    if (!k.levels.empty() && !k.levels.front()) {
      pin.set(true, board.now());  // start high so the step below is a falling edge
    }
    board.bus().write(chip::picu15IntType(chip::kExIsrPin), k.type, 8);
    for (const bool level : k.levels) {
      board.sched().advanceBy(us(10));
      pin.set(level, board.now());
    }
    board.sched().advanceBy(ms(1));
    // The request is checked before the status, as reading the status takes away the latch and the
    // request with it.
    EXPECT_EQ(board.nvic().pending(chip::kExIsrIrq), k.latched != 0) << "a level request until read";
    EXPECT_EQ(board.bus().read(chip::kPicu15Status, 8), k.latched);
    EXPECT_EQ(board.bus().read(chip::kPicu15Status, 8), 0U) << "the read cleared the latch";
    EXPECT_FALSE(board.nvic().pending(chip::kExIsrIrq));
  }
}

TEST(Picu, TypeRegistersStoreAndEdgesFromTheBoardLatch) {
  Board board;
  // All eight are written before the first is read back, so two addresses sharing one store would
  // show.
  for (std::uint32_t i = 0; i < 8; ++i) {
    board.bus().write(chip::picu15IntType(0) + i, i, 8);
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(board.bus().read(chip::picu15IntType(0) + i, 8), i);
  }
  board.bus().write(chip::picu15IntType(chip::kExIsrPin), chip::kIntTypeRising, 8);
  // The time is absolute, not a delay: at 50 us the edge is still to come, and by 1 ms it has been
  // latched.
  board.scheduleEdge(us(100));
  board.sched().advanceTo(us(50));
  EXPECT_FALSE(board.nvic().pending(chip::kExIsrIrq));
  board.sched().advanceTo(ms(1));
  EXPECT_TRUE(board.nvic().pending(chip::kExIsrIrq));
  EXPECT_EQ(board.bus().read(chip::kPicu15Status, 8), (1U << chip::kExIsrPin));
}

}  // namespace
