// The whole firmware from reset: start-up, configuration, the event flag and
// the endless receive loop; and the register diagnostic.
#include <gtest/gtest.h>

#include <algorithm>

#include "CmdControl.h"
#include "Edgeflag.h"
#include "Hostlink.h"
#include "fw_rig.h"
#include "main.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

// The second byte counts the bytes after it, here three. Register 0xC6 is above 0x7F and goes out
// as 0xC6 - 0x80 = 0x46; the fetch below names 0xC7 as 0x47 in the same way.
const Bytes kPollFrame = {0xFF, 0x03, 0xFE, 0xFE, 0x46};
const Bytes kFetchFrame = {0xFF, 0x03, 0xFE, 0x47, 0x30};
// The letters HELLO at offsets 1 to 5. The LED answers to them only in this position, so moving
// them would lose the pulses counted below.
const Bytes kGreeting = {0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00};

}  // namespace

TEST(Main, BootsConfiguresAndReceivesPacketsForEver) {
  BoardConfig config;
  config.module.packets.push_back({ms(3000), kGreeting});
  config.module.packets.push_back({ms(4500), kGreeting});
  FwRig rig(config);
  const RunResult r = rig.board.run(rig.fw, ms(7000));
  EXPECT_EQ(r.reason, StopReason::Duration);
  EXPECT_TRUE(r.halts.empty());

  const auto frames = rig.frames();
  // Ends the test here when frames are missing: index 7 and the range from the ninth frame on
  // would otherwise run past the end.
  ASSERT_GT(frames.size(), 8U);
  EXPECT_EQ(frames[0], (Bytes{0xFF, 0x02, 0x59, 0x00}));
  EXPECT_EQ(frames[7], (Bytes{0xFF, 0x02, 0x6C, 0x00}));
  // After the configuration only polls and fetches: one fetch per packet.
  EXPECT_TRUE(std::all_of(frames.begin() + 8, frames.end(),
                          [](const Bytes& f) { return f == kPollFrame || f == kFetchFrame; }));
  EXPECT_EQ(std::count(frames.begin(), frames.end(), kFetchFrame), 2);
  EXPECT_EQ(rig.board.module().counters().packetsDelivered, 2U);
  EXPECT_EQ(rig.of<ev::Led>().size(), 4U);
  EXPECT_TRUE(rig.board.nvic().enabled(12));
  EXPECT_TRUE(rig.board.nvic().enabled(0));
  EXPECT_TRUE(rig.board.nvic().enabled(1));
  EXPECT_EQ(TW_FW_VAR(rig, Flag), 0U);
}

TEST(Main, EdgeDuringConfigurationIsNotRecorded) {
  FwRig rig;
  rig.board.scheduleEdge(ms(1000));  // the configuration takes 2.4 s at least
  // Both start as the opposite of what is expected, so a probe that never ran fails the test.
  bool armedDuringConfig = true;
  bool latchedDuringConfig = false;
  rig.board.sched().at(ms(1500), [&] {
    armedDuringConfig = rig.board.nvic().enabled(12);
    latchedDuringConfig = rig.board.peripherals().picu().latched() != 0;
  });
  const RunResult r = rig.board.run(rig.fw, ms(3500));
  EXPECT_EQ(r.reason, StopReason::Duration);
  EXPECT_FALSE(armedDuringConfig);
  EXPECT_TRUE(latchedDuringConfig);
  // Taken as soon as it was armed (the latch is acknowledged), then cleared.
  EXPECT_EQ(rig.board.peripherals().picu().latched(), 0U);
  EXPECT_EQ(TW_FW_VAR(rig, Flag), 0U);
}

// Both edges come after the configuration, with the interrupt armed. The receive loop does not
// clear the flag and a second edge leaves it at 1: it tells that an edge came, not how many.
TEST(Main, EdgeAfterStartupSetsTheFlagForGood) {
  FwRig rig;
  rig.board.scheduleEdge(ms(3500));
  rig.board.scheduleEdge(ms(4000));
  rig.board.run(rig.fw, ms(4500));
  EXPECT_EQ(TW_FW_VAR(rig, Flag), 1U);
  EXPECT_EQ(rig.of<ev::Edge>().size(), 2U);
}

TEST(Diagnostic, EchoesTheThreeAnswerBytesWhateverTheResults) {
  const struct {
    const char* name;
    bool refuseWrite;
    bool refuseRead;
    Bytes echo;
  } cases[] = {
      {"accepted", false, false, {0x06, 0x5D, 0x05}},
      {"write refused", true, false, {0x06, 0x5D, 0x00}},
      {"read refused", false, true, {0x15, 0x5D, 0x05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config;
    if (c.refuseWrite) {
      config.module.refusals.push_back({0x5D, 1, 0});
    }
    if (c.refuseRead) {
      // The write goes out before 200 ms and passes; the single refusal then falls on the read,
      // whose answer begins with 0x15.
      config.module.refusals.push_back({0x5D, 1, ms(200)});
    }
    FwRig rig(config);
    Cycles start = 0;
    Cycles end = 0;
    rig.exec(
        [&] {
          rig.bootRadio();
          TW_FW(rig, Hostlink_Start)();
          // Raises Cmd_pin first, so that the low level checked afterwards is the diagnostic's own
          // doing.
          TW_FW(rig, CmdControl_Write)(1);
          start = rig.board.now();
          TW_FW(rig, testCommands)();
          end = rig.board.now();
        },
        ms(3000));
    EXPECT_EQ(rig.hostBytes(), c.echo);
    // Both frames go out in each case: a refused write does not keep the read from following.
    EXPECT_EQ(rig.frames(), (std::vector<Bytes>{{0xFF, 0x02, 0x5D, 0x05}, {0xFF, 0x02, 0xFE, 0x5D}}));
    EXPECT_FALSE(rig.board.pin(PinId::CmdPin).level());
    // 300 ms write, 50 ms, 100 ms read, 1 s.
    EXPECT_GE(end - start, ms(1450));
    EXPECT_LT(end - start, ms(1470));
  }
}
