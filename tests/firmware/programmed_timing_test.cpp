// What the firmware programs into the chip's timing, and what a wrong value
// does on the board: the receive bit counter's period.
#include <gtest/gtest.h>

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
      result = rig.fn<std::uint8_t(std::uint8_t)>("ReadComm")(0x4B);
    });
    ASSERT_EQ(rig.of(EventType::Answer).size(), 1U);
    EXPECT_EQ(rig.of(EventType::Answer)[0].bytes, (Bytes{0x06, 0x4B, 0xA7})) << "what the module sent";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rig.array("recivedByte", 3)[2], c.value);
    EXPECT_EQ(rig.of(EventType::LineError).size(), c.lineErrors);
  }
}
