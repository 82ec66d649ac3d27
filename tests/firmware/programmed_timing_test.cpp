// What the firmware programs into the chip's timing, and what a wrong value
// does on the board: the receive bit counter's period, and the bus clock's
// switch to the PLL at start-up.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CmdControl.h"
#include "Modlink.h"
#include "Regcodec.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;

TEST(ProgrammedTiming, ReceiverTakesCharactersByTheBitCounterPeriod) {
  const struct {
    const char* name;
    std::uint8_t period;
    std::uint8_t result;
    std::uint8_t value;
    std::size_t lineErrors;
  } cases[] = {
      {"0x75, as Modlink_Init writes it", 0x75, 1, 0xA7, 0},
      // ACK and the register number have bit 7 clear, read as a low stop
      // bit; the value loses its bit 7.
      {"0x65: 7 data bits", 0x65, 1, 0x27, 2},
      // Each bit is read in the next one: the ACK comes out as 0x83, and the
      // start bit of the other two reads high.
      {"0x7F: sampled 2 ticks into the next bit", 0x7F, 0, 0xD3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config;
    config.module.registers[0x4B] = 0xA7;
    FwRig rig(config);
    std::uint8_t result = 0xEE;
    rig.exec([&] {
      rig.bootRadio();
      rig.board.bus().write(CYREG_B1_UDB10_MSK, c.period, 8);
      result = TW_FW(rig, ReadComm)(0x4B);
    });
    ASSERT_EQ(rig.of<ev::Answer>().size(), 1U);
    EXPECT_EQ(rig.of<ev::Answer>()[0].bytes, (Bytes{0x06, 0x4B, 0xA7})) << "what the module sent";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(firstOf<3>(TW_FW_VAR(rig, recivedByte))[2], c.value);
    EXPECT_EQ(rig.of<ev::LineError>().size(), c.lineErrors);
  }
}

// The board's time, the dividers and so every bit rate assume the 24 MHz
// bus clock of the locked PLL: a port that runs on any other is a breach.
TEST(ProgrammedTiming, PortsNeedTheBusClockOnTheLockedPll) {
  const struct {
    const char* name;
    std::function<void(FwRig&)> startup;
    const char* says;  // nullptr: no violation
  } cases[] = {
      {"start-up as the reset path runs it", [](FwRig& rig) { rig.fw.startup(); }, nullptr},
      // Start-up ran; the board then undoes its switch, as if it had never
      // been made.
      {"bus clock left on the internal oscillator",
       [](FwRig& rig) {
         rig.fw.startup();
         rig.board.bus().write(CYREG_CLKDIST_MSTR0, 0x00, 8);
       },
       "character sent on Tx_1 timed by a bus clock that is not the 24 MHz PLL: CYREG_CLKDIST_MSTR0 "
       "(0x40004208) holds 0x00, not the PLL"},
      {"switched without waiting for the lock",
       [](FwRig& rig) {
         rig.fw.startup();
         Bus& bus = rig.board.bus();
         bus.write(CYREG_CLKDIST_MSTR0, 0x00, 8);
         bus.write(CYREG_FASTCLK_PLL_CFG0, 0x00, 8);
         bus.write(CYREG_FASTCLK_PLL_CFG0, CY_PLL_CFG0_ENABLE, 8);
         bus.write(CYREG_CLKDIST_MSTR0, CY_CLKDIST_MSTR0_PLL, 8);
       },
       "CYREG_CLKDIST_MSTR0 (0x40004208) switched the bus clock to the PLL before it locked"},
      {"PLL stopped after the switch",
       [](FwRig& rig) {
         rig.fw.startup();
         rig.board.bus().write(CYREG_FASTCLK_PLL_CFG0, 0x00, 8);
       },
       "CYREG_FASTCLK_PLL_CFG0 (0x40004200) stopped the PLL while it drives the bus clock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FwRig rig;
    rig.exec([&] {
      c.startup(rig);
      TW_FW(rig, CyGlobalIntEnable)();
      TW_FW(rig, Modlink_Start)();
      // Cmd_pin low, so that the module takes the byte without complaint.
      TW_FW(rig, CmdControl_Write)(0);
      TW_FW(rig, Modlink_PutChar)(0x55);
      TW_FW(rig, CyDelay)(2);
    });
    ASSERT_EQ(rig.tx1.size(), 1U) << "the character goes out all the same";
    const auto v = rig.of<ev::Violation>();
    if (c.says == nullptr) {
      EXPECT_EQ(v.size(), 0U) << (v.empty() ? "" : v.front().what);
      continue;
    }
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front().what, c.says);
  }
}
