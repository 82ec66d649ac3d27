// One receive cycle against the module: the poll of register 0xC6, the fetch
// through 0xC7, the packet under Cmd_pin, and the LED for a greeting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Modlink.h"
#include "Rx.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

const Bytes kPollFrame = {0xFF, 0x03, 0xFE, 0xFE, 0x46};
const Bytes kFetchFrame = {0xFF, 0x03, 0xFE, 0x47, 0x30};

struct Cycle {
  bool returned = false;
  std::uint8_t* buffer = nullptr;
  Bytes packet;
};

// Runs one Rxt on a freshly started radio port.
Cycle runCycle(FwRig& rig, Cycles duration = ms(3000)) {
  Cycle out;
  rig.exec(
      [&] {
        rig.bootRadio();
        out.buffer = TW_FW(rig, Rxt)();
        out.packet.assign(out.buffer, out.buffer + 7);
        out.returned = true;
      },
      duration);
  return out;
}

BoardConfig withPacket(Bytes packet, Cycles at = ms(50)) {
  BoardConfig c;
  c.module.packets.push_back({at, std::move(packet)});
  return c;
}

}  // namespace

TEST(ReceiveCycle, GreetingLightsTheLedFor50ms) {
  const Bytes packets[] = {
      {0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00},
      {0xAA, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x55},
  };
  for (const Bytes& p : packets) {
    FwRig rig(withPacket(p));
    const Cycle c = runCycle(rig);
    ASSERT_TRUE(c.returned);
    EXPECT_EQ(c.packet, p);
    const auto led = rig.of<ev::Led>();
    ASSERT_EQ(led.size(), 2U);
    EXPECT_TRUE(led[0].on);
    EXPECT_FALSE(led[1].on);
    EXPECT_GE(led[1].t - led[0].t, ms(50));
    EXPECT_LT(led[1].t - led[0].t, ms(50.1));
    EXPECT_FALSE(rig.board.pin(PinId::CmdPin).level());
  }
}

TEST(ReceiveCycle, NearMissesGiveNoPulse) {
  const Bytes packets[] = {
      {0x00, 0x68, 0x65, 0x6C, 0x6C, 0x6F, 0x00},  // lower case
      {0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00, 0x00},  // at offsets 0 to 4
      {0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4E, 0x00},  // last letter off by one
      {0x00, 0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F},  // at offsets 2 to 6
  };
  for (const Bytes& p : packets) {
    FwRig rig(withPacket(p));
    const Cycle c = runCycle(rig);
    ASSERT_TRUE(c.returned);
    EXPECT_EQ(c.packet, p);
    EXPECT_TRUE(rig.of<ev::Led>().empty());
  }
}

TEST(ReceiveCycle, ReturnsTheSameBufferEveryCycle) {
  BoardConfig config;
  config.module.packets.push_back({ms(50), {1, 2, 3, 4, 5, 6, 7}});
  config.module.packets.push_back({ms(60), {8, 9, 10, 11, 12, 13, 14}});
  FwRig rig(config);
  std::uint8_t* first = nullptr;
  std::uint8_t* second = nullptr;
  Bytes firstPacket;
  rig.exec(
      [&] {
        rig.bootRadio();
        auto rxt = TW_FW(rig, Rxt);
        first = rxt();
        firstPacket.assign(first, first + 7);
        second = rxt();
      },
      ms(4000));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(firstPacket, (Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Bytes(second, second + 7), (Bytes{8, 9, 10, 11, 12, 13, 14}));
}

TEST(ReceiveCycle, PollEndsOnlyOnBit0OfAnAcknowledgedRead) {
  const struct {
    std::uint8_t otherBits;  // bits of 0xC6 besides the packet-waiting bit
    bool packet;
    bool ends;
  } cases[] = {
      {0x00, true, true},   {0x02, true, true},   {0xFE, true, true},  // values 0x01, 0x03, 0xFF
      {0x02, false, false}, {0xFE, false, false},                      // values 0x02, 0xFE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.otherBits} << (c.packet ? " with packet" : ""));
    BoardConfig config;
    config.module.registers[0xC6] = c.otherBits;
    if (c.packet) {
      config.module.packets.push_back({0, {0, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0}});
    }
    FwRig rig(config);
    const Cycle r = runCycle(rig, ms(1500));
    EXPECT_EQ(r.returned, c.ends);
    const auto frames = rig.frames();
    ASSERT_FALSE(frames.empty());
    if (c.ends) {
      ASSERT_EQ(frames.size(), 2U);
      EXPECT_EQ(frames[0], kPollFrame);
      EXPECT_EQ(frames[1], kFetchFrame);
    } else {
      EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](const Bytes& f) { return f == kPollFrame; }));
      EXPECT_GT(frames.size(), 10U);
    }
  }
}

TEST(ReceiveCycle, PacketArrivingDuringThePollTakesOneMoreRead) {
  // The first read finds 0x00, the packet is in before the second.
  FwRig rig(withPacket({0, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0}, ms(20)));
  const Cycle c = runCycle(rig);
  ASSERT_TRUE(c.returned);
  EXPECT_EQ(rig.frames(), (std::vector<Bytes>{kPollFrame, kPollFrame, kFetchFrame}));
}

TEST(ReceiveCycle, RefusedReadIsRepeatedWhateverItsValueByte) {
  BoardConfig config = withPacket({0, 1, 2, 3, 4, 5, 6}, 0);
  config.module.refusals.push_back({0xC6, 1, 0});  // answered 15 C6 01
  FwRig rig(config);
  const Cycle c = runCycle(rig);
  ASSERT_TRUE(c.returned);
  EXPECT_EQ(rig.frames(), (std::vector<Bytes>{kPollFrame, kPollFrame, kFetchFrame}));
}

TEST(ReceiveCycle, RefusedFetchIsRepeatedWithCmdPinLow) {
  BoardConfig config = withPacket({0, 1, 2, 3, 4, 5, 6}, 0);
  config.module.refusals.push_back({0xC7, 1, 0});
  FwRig rig(config);
  const Cycle c = runCycle(rig);
  ASSERT_TRUE(c.returned);
  EXPECT_EQ(rig.frames(), (std::vector<Bytes>{kPollFrame, kFetchFrame, kFetchFrame}));
  EXPECT_EQ(c.packet, (Bytes{0, 1, 2, 3, 4, 5, 6}));
  // Cmd_pin rises once, after the accepted fetch, and falls again.
  const auto pins = rig.of<ev::CmdPin>();
  const auto frames = rig.of<ev::Frame>();
  std::vector<Timed<ev::CmdPin>> highs;
  std::copy_if(pins.begin(), pins.end(), std::back_inserter(highs), [](const auto& e) { return e.level; });
  ASSERT_EQ(highs.size(), 2U);  // start-up's level, then the packet
  EXPECT_GT(highs[1].t, frames.back().t);
  EXPECT_FALSE(pins.back().level);
}

TEST(ReceiveCycle, CmdPinIsHighOnlyWhileThePacketIsTaken) {
  FwRig rig(withPacket({0, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0}, 0));
  const Cycle c = runCycle(rig);
  ASSERT_TRUE(c.returned);
  const auto pins = rig.of<ev::CmdPin>();
  const auto resp = rig.of<ev::CmdResp>();
  const auto packet = rig.of<ev::Packet>();
  ASSERT_EQ(packet.size(), 1U);
  ASSERT_GE(pins.size(), 2U);
  const auto& up = pins[pins.size() - 2];
  const auto& down = pins.back();
  ASSERT_TRUE(up.level);
  ASSERT_FALSE(down.level);
  // Raised right after CmdResp went high for the packet, lowered once it went
  // low again, and the LED comes after.
  const auto respHigh =
      std::find_if(resp.begin(), resp.end(), [&](const auto& e) { return e.level && e.t >= packet[0].t; });
  ASSERT_NE(respHigh, resp.end());
  EXPECT_GE(up.t, respHigh->t);
  EXPECT_LT(up.t - respHigh->t, us(50));
  EXPECT_FALSE(resp.back().level);
  EXPECT_GE(down.t, resp.back().t);
  EXPECT_LE(down.t, rig.of<ev::Led>().front().t);
}

// A delivery with bytes too many leaves them buffered after its cycle; the
// next transaction drops them before its frame goes out, so the polls stay
// in step and every later packet is fetched and greeted.
TEST(ReceiveCycle, SurplusPacketBytesDoNotLeaveTheNodeDeaf) {
  const Bytes greeting = {0, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0};
  BoardConfig config = withPacket(greeting, 0);
  for (const Cycles at : {ms(1000), ms(2000)}) {
    config.module.packets.push_back({at, greeting});
  }
  config.module.extraPacketBytes.push_back({1, 0, {0x06, 0xC6, 0x01}});
  FwRig rig(config);
  std::uint8_t left = 0;
  int cycles = 0;
  rig.exec(
      [&] {
        rig.bootRadio();
        TW_FW(rig, Rxt)();
        left = TW_FW(rig, Modlink_GetRxBufferSize)();
        for (cycles = 1; cycles < 3; ++cycles) {
          TW_FW(rig, Rxt)();
        }
      },
      ms(4000));
  EXPECT_EQ(left, 3U);  // still there after the cycle that took the packet
  EXPECT_EQ(cycles, 3);
  EXPECT_EQ(rig.of<ev::Packet>().size(), 3U);
  EXPECT_EQ(rig.of<ev::Led>().size(), 6U);  // three pulses
  // The surplus would have read as an acknowledged poll with bit 0 set and
  // fetched at once; dropped, the next poll is the module's own answer.
  const auto frames = rig.of<ev::Frame>();
  const auto fetch = std::find_if(frames.begin(), frames.end(), [](const auto& e) { return e.reg == 0xC7; });
  ASSERT_NE(fetch, frames.end());
  EXPECT_EQ(std::next(fetch)->reg, 0xC6);
}

// The module carries out the first fetch request, but its answer does not
// reach the node as an ACK: the packet follows all the same, and CmdResp stays
// high until Cmd_pin rises. Each time the node must take that packet whole,
// greet it, and go on to the next cycle.
TEST(ReceiveCycle, AFetchAnswerLostOrSpoiltCostsNoPacket) {
  const Bytes greeting = {0x23, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x23};
  struct Case {
    const char* name;
    std::function<void(ModuleConfig&)> fault;  // on the first fetch request only
    std::size_t fetches;                       // fetch frames in the first cycle
  };
  const Case cases[] = {
      // The repeat's answer is in, then the packet: the repeat's line wait
      // would never see CmdResp fall.
      {"answer lost",
       [](ModuleConfig& m) {
         m.missingAnswerBytes.push_back({0xC7, 1, 0, 1});
       },
       2},
      {"a stray byte taken for the answer",
       [](ModuleConfig& m) {
         m.strayBytes.push_back({0xC7, 1, 0, {0x55}});
       },
       2},
      {"a stray 0x15 taken for a refusal",
       [](ModuleConfig& m) {
         m.strayBytes.push_back({0xC7, 1, 0, {0x15}});
       },
       2},
      // An ACK with bytes behind it is not believed, for it may be a stray
      // 0x06 ahead of a refusal: the request is repeated, and the surplus
      // byte, taken as it stands, would have shifted the packet.
      {"a surplus byte after the ACK",
       [](ModuleConfig& m) {
         m.extraAnswerBytes.push_back({0xC7, 1, 0, {0x15}});
       },
       2},
      {"stray and surplus bytes around the ACK",
       [](ModuleConfig& m) {
         m.strayBytes.push_back({0xC7, 1, 0, {0x06}});
         m.extraAnswerBytes.push_back({0xC7, 1, 0, {0x15, 0x00}});
       },
       2},
      // Taken for an ACK, it would leave the node waiting for a packet that
      // the module, having refused, will not send.
      {"a stray 0x06 ahead of a refusal",
       [](ModuleConfig& m) {
         m.strayBytes.push_back({0xC7, 1, 0, {0x06}});
         m.refusals.push_back({0xC7, 1, 0});
       },
       2},
      // The repeat's own answer is lost as well: the packet alone shows that
      // the module took the request.
      {"answers of the request and its repeat lost",
       [](ModuleConfig& m) {
         m.missingAnswerBytes.push_back({0xC7, 2, 0, 1});
       },
       2},
      // Delivered after the repeat's wait: the repeat gets its ACK as usual.
      {"answer lost, the packet late",
       [](ModuleConfig& m) {
         m.missingAnswerBytes.push_back({0xC7, 1, 0, 1});
         m.packetDelay = ms(700);
       },
       2},
      // Refused and the refusal lost: nothing comes, the repeat fetches.
      {"refusal lost",
       [](ModuleConfig& m) {
         m.refusals.push_back({0xC7, 1, 0});
         m.missingAnswerBytes.push_back({0xC7, 1, 0, 1});
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config;
    config.module.packets = {{ms(50), greeting}, {ms(1500), greeting}};
    c.fault(config.module);
    FwRig rig(config);
    std::vector<Bytes> taken;
    rig.exec(
        [&] {
          rig.bootRadio();
          for (int i = 0; i < 2; ++i) {
            const std::uint8_t* p = TW_FW(rig, Rxt)();
            taken.emplace_back(p, p + 7);
          }
        },
        ms(5000));
    EXPECT_EQ(taken, (std::vector<Bytes>{greeting, greeting}));
    EXPECT_EQ(rig.of<ev::Led>().size(), 4U);  // two pulses
    EXPECT_TRUE(rig.of<ev::Violation>().empty());
    const auto frames = rig.frames();
    const auto fetchesBeforeSecondPoll =
        std::count(frames.begin(),
                   std::find(std::find(frames.begin(), frames.end(), kFetchFrame), frames.end(), kPollFrame),
                   kFetchFrame);
    EXPECT_EQ(static_cast<std::size_t>(fetchesBeforeSecondPoll), c.fetches);
    EXPECT_FALSE(rig.board.pin(PinId::CmdPin).level());
  }
}
