// The start-up configuration: eight register writes in table order, each
// repeated until the module accepts it.
#include <gtest/gtest.h>

#include "Modlink.h"
#include "Regcodec.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

// Runs the firmware's start-up configuration against a simulated module and compares the frames it
// sends with this table. runConfig boots, starts the module link, runs Ini_Volatile_Reg under a
// time limit and hands back the recorded frames. The tests choose the module's answers through
// BoardConfig, which has to be filled in before the rig is built from it. What they expect is this
// table, with repeats wherever the module refuses a write.
const std::vector<Bytes> kConfigFrames = {
    {0xFF, 0x02, 0x59, 0x00},       {0xFF, 0x02, 0x54, 0x06}, {0xFF, 0x02, 0x6E, 0x00},
    {0xFF, 0x03, 0xFE, 0x53, 0x04}, {0xFF, 0x02, 0x4F, 0x04}, {0xFF, 0x03, 0xFE, 0x01, 0x02},
    {0xFF, 0x02, 0x4B, 0x00},       {0xFF, 0x02, 0x6C, 0x00},
};

std::vector<Bytes> runConfig(FwRig& rig, bool* returned = nullptr) {
  bool done = false;
  rig.exec(
      [&] {
        rig.boot();
        TW_FW(rig, Modlink_Start)();
        TW_FW(rig, Ini_Volatile_Reg)();
        // Reached only if Ini_Volatile_Reg returns within the 6000 ms, so a start-up that is held
        // leaves this false.
        done = true;
      },
      ms(6000));
  if (returned != nullptr) {
    *returned = done;
  }
  return rig.frames();
}

}  // namespace

TEST(StartupConfig, AcceptingModuleGetsExactlyTheTableInOrder) {
  FwRig rig;
  bool returned = false;
  EXPECT_EQ(runConfig(rig, &returned), kConfigFrames);
  EXPECT_TRUE(returned);
  EXPECT_FALSE(rig.board.pin(PinId::CmdPin).level());
  EXPECT_EQ(rig.board.module().reg(0xD3), 0x04);
  EXPECT_EQ(rig.board.module().reg(0x81), 0x02);
  // Cmd_pin goes low before the first frame and stays low.
  const auto pins = rig.of<ev::CmdPin>();
  ASSERT_EQ(pins.size(), 2U);  // start-up raises it, the configuration lowers it
  EXPECT_EQ(pins[1].level, 0);
  EXPECT_LT(pins[1].t, rig.of<ev::Frame>().front().t);
  // At least 300 ms per write.
  EXPECT_GE(rig.board.now(), ms(8 * 300));
}

TEST(StartupConfig, RefusedPairIsRepeatedUntilAccepted) {
  const struct {
    std::size_t pair;
    unsigned refusals;
    std::uint8_t lead;  // what the module answers in place of ACK
  } cases[] = {{3, 1, 0x15}, {4, 2, 0x41}, {0, 3, 0x15}, {7, 1, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pair " << c.pair << " answered " << int{c.lead});
    // A five-byte frame has 0xFE ahead of the register, which adds 0x80: pair 3 carries 0x53 at
    // index 3 and addresses register 0xD3. A four-byte frame has the plain register at index 2.
    const std::uint8_t reg = kConfigFrames[c.pair][kConfigFrames[c.pair].size() == 5 ? 3 : 2];
    const int fullReg = kConfigFrames[c.pair].size() == 5 ? reg + 0x80 : reg;
    BoardConfig config;
    config.module.answerBytes.push_back({fullReg, c.refusals, 0, c.lead});
    FwRig rig(config);
    bool returned = false;
    const auto frames = runConfig(rig, &returned);
    std::vector<Bytes> want = kConfigFrames;
    // The refused copies precede the accepted one: pair 4 with 2 refusals gives its frame three
    // times in a row, ten frames in all.
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.pair), c.refusals, kConfigFrames[c.pair]);
    EXPECT_EQ(frames, want);
    EXPECT_TRUE(returned);
  }
}

TEST(StartupConfig, ModuleThatNeverAcceptsHoldsStartUp) {
  BoardConfig config;
  config.module.refusals.push_back({0x6E, 1000, 0});
  FwRig rig(config);
  bool returned = false;
  const auto frames = runConfig(rig, &returned);
  EXPECT_FALSE(returned);
  ASSERT_GT(frames.size(), 5U);
  // Frames 0 and 1 are the accepted pairs. From index 2 on only the 0x6E frame may appear, so no
  // later pair overtakes the refused one.
  for (std::size_t i = 2; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], kConfigFrames[2]);
  }
}
