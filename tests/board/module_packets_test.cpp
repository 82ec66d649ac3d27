// Over-the-air packets: the waiting flag in 0xC6 and the delivery handshake
// after 0xC7 := 0x30.
#include <gtest/gtest.h>

#include <vector>

#include "module_rig.h"

using namespace tw::board;
using tw::board::testing::ModuleRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes kReadStatus{0xFF, 0x03, 0xFE, 0xFE, 0x46};
const Bytes kDeliver{0xFF, 0x03, 0xFE, 0x47, 0x30};
const Bytes kHello{0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00};
const Bytes kOther{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

// Plays the firmware's side of one delivery: the write of 0xC7 at `start`;
// Cmd_pin up `react` after the packet is in, down once CmdResp falls.
struct Cycle {
  Cycles writeEnd = 0;
};

Cycle deliverAt(ModuleRig& rig, Cycles start) { return {rig.send(kDeliver, start)}; }

void followCmdResp(ModuleRig& rig, Cycles react) {
  rig.events.listen([&rig, react](const Event& e) {
    if (e.is<ev::Packet>()) {
      rig.cmdPinAt(e.t + react, true);
    }
  });
  rig.cmdResp.listen([&rig](bool level, Cycles t) {
    if (!level && rig.cmdPin.level()) {
      rig.cmdPinAt(t + us(5), false);
    }
  });
}

}  // namespace

TEST(ModulePackets, ArrivalSetsTheWaitingBit) {
  ModuleConfig cfg;
  cfg.registers = {{kStatusReg, 0x80}};
  cfg.packets.push_back({ms(10), kHello});
  ModuleRig rig(cfg);
  rig.send(kReadStatus, ms(1));
  rig.send(kReadStatus, ms(20));
  rig.run(ms(40));
  EXPECT_EQ(rig.values(), (Bytes{0x06, 0xC6, 0x80, 0x06, 0xC6, 0x81}));
  EXPECT_EQ(rig.module.packetsWaiting(), 1U);
}

TEST(ModulePackets, DeliveryHandshake) {
  ModuleConfig cfg;
  cfg.packets.push_back({ms(1), kHello});
  ModuleRig rig(cfg);
  followCmdResp(rig, us(10));
  const Cycle c = deliverAt(rig, ms(5));

  // The ACK is in and CmdResp low well before the firmware's 300 ms wait
  // after the write ends, and stays low through it.
  rig.run(c.writeEnd + ms(300));
  EXPECT_EQ(rig.values(), (Bytes{0x06}));
  EXPECT_FALSE(rig.cmdResp.level());
  EXPECT_EQ(rig.respEdges.size(), 2U);

  rig.run(c.writeEnd + ms(500));
  ASSERT_EQ(rig.rxChars.size(), 8U);
  EXPECT_EQ(rig.rxChars[1].start, c.writeEnd + cfg.packetDelay.min);
  const Bytes got = rig.values();
  EXPECT_EQ(Bytes(got.begin() + 1, got.end()), kHello);

  const auto packets = rig.eventsOf<ev::Packet>();
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_EQ(packets[0].bytes, kHello);
  const Cycles lastByte = rig.rxChars.back().end;
  EXPECT_EQ(packets[0].t, lastByte);
  // CmdResp up after the last packet byte, down cmdPinReaction after Cmd_pin.
  ASSERT_EQ(rig.respEdges.size(), 4U);
  EXPECT_EQ(rig.respEdges[2], (std::pair<Cycles, bool>{lastByte, true}));
  EXPECT_EQ(rig.respEdges[3], (std::pair<Cycles, bool>{lastByte + us(10) + us(50), false}));
  EXPECT_FALSE(rig.cmdPin.level());

  EXPECT_EQ(rig.module.reg(kStatusReg) & kPacketWaitingBit, 0);
  EXPECT_EQ(rig.module.packetsWaiting(), 0U);
  EXPECT_EQ(rig.module.counters().packetsDelivered, 1U);
}

TEST(ModulePackets, TwoWaitingPacketsComeOutOldestFirst) {
  ModuleConfig cfg;
  cfg.packets.push_back({ms(1), kHello});
  cfg.packets.push_back({ms(2), kOther});
  ModuleRig rig(cfg);
  followCmdResp(rig, us(10));

  // A repeated request while the first delivery is under way delivers
  // nothing more.
  const Cycle first = deliverAt(rig, ms(5));
  rig.send(kDeliver, first.writeEnd + ms(50));
  rig.run(first.writeEnd + ms(600));
  EXPECT_EQ(rig.module.counters().packetsDelivered, 1U);
  EXPECT_EQ(rig.module.reg(kStatusReg) & kPacketWaitingBit, 1);
  EXPECT_EQ(rig.module.packetsWaiting(), 1U);

  deliverAt(rig, first.writeEnd + ms(700));
  rig.run(first.writeEnd + ms(1300));
  const auto packets = rig.eventsOf<ev::Packet>();
  ASSERT_EQ(packets.size(), 2U);
  EXPECT_EQ(packets[0].bytes, kHello);
  EXPECT_EQ(packets[1].bytes, kOther);
  EXPECT_EQ(rig.module.reg(kStatusReg) & kPacketWaitingBit, 0);
  EXPECT_FALSE(rig.cmdResp.level());
}

TEST(ModulePackets, PacketsArriveInTimeOrderThenInTheOrderListed) {
  // Only the next packet waits in the scheduler: a list out of time order,
  // with two packets at one time, must still arrive as the times say.
  const Bytes third{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  ModuleConfig cfg;
  cfg.packets.push_back({ms(2), kOther});
  cfg.packets.push_back({ms(1), kHello});
  cfg.packets.push_back({ms(2), third});
  ModuleRig rig(cfg);
  followCmdResp(rig, us(10));
  rig.run(ms(1) + 1);
  EXPECT_EQ(rig.module.packetsWaiting(), 1U);
  rig.run(ms(2) + 1);
  EXPECT_EQ(rig.module.packetsWaiting(), 3U);

  Cycles at = ms(5);
  for (int i = 0; i < 3; ++i) {
    const Cycle c = deliverAt(rig, at);
    at = c.writeEnd + ms(700);
    rig.run(at);
  }
  const auto packets = rig.eventsOf<ev::Packet>();
  ASSERT_EQ(packets.size(), 3U);
  EXPECT_EQ(packets[0].bytes, kHello);
  EXPECT_EQ(packets[1].bytes, kOther);
  EXPECT_EQ(packets[2].bytes, third);
  EXPECT_EQ(rig.module.packetsWaiting(), 0U);
}

TEST(ModulePackets, RequestWithNothingWaitingIsOnlyAcknowledged) {
  ModuleRig rig;
  const Cycle c = deliverAt(rig, 0);
  rig.run(c.writeEnd + ms(2000));
  EXPECT_EQ(rig.values(), (Bytes{0x06}));
  EXPECT_EQ(rig.module.reg(kDeliverReg), 0x30);
  EXPECT_TRUE(rig.eventsOf<ev::Packet>().empty());
  EXPECT_EQ(rig.respEdges.size(), 2U);
}

TEST(ModulePackets, ShortPacketDelayHoldsCmdRespHighThroughTheWritesWait) {
  // Allowed on purpose: the firmware then never sees CmdResp low after the
  // write, and the board reports it hanging.
  ModuleConfig cfg;
  cfg.packetDelay = ms(100);
  cfg.packets.push_back({0, kHello});
  ModuleRig rig(cfg);
  const Cycle c = deliverAt(rig, ms(1));
  rig.run(c.writeEnd + ms(300));
  EXPECT_TRUE(rig.cmdResp.level());
  rig.run(c.writeEnd + ms(5000));
  EXPECT_TRUE(rig.cmdResp.level());
  EXPECT_EQ(rig.module.counters().packetsDelivered, 1U);
}

TEST(ModulePackets, CmdPinAlreadyHighLowersCmdRespAfterTheReaction) {
  ModuleConfig cfg;
  cfg.cmdPinReaction = us(80);
  cfg.packets.push_back({0, kOther});
  ModuleRig rig(cfg);
  const Cycle c = deliverAt(rig, ms(1));
  rig.cmdPinAt(c.writeEnd + ms(350), true);
  rig.run(c.writeEnd + ms(500));
  ASSERT_EQ(rig.respEdges.size(), 4U);
  EXPECT_EQ(rig.respEdges[3].first - rig.respEdges[2].first, us(80));
}

TEST(ModulePackets, RefusedRequestDeliversNothing) {
  ModuleConfig cfg;
  cfg.packets.push_back({0, kOther});
  cfg.refusals.push_back({kDeliverReg, 1, 0});
  ModuleRig rig(cfg);
  const Cycle c = deliverAt(rig, ms(1));
  rig.run(c.writeEnd + ms(1000));
  EXPECT_EQ(rig.values(), (Bytes{0x15}));
  EXPECT_EQ(rig.module.counters().packetsDelivered, 0U);
  EXPECT_EQ(rig.module.packetsWaiting(), 1U);
}

TEST(ModulePackets, PacketsOfTheWrongSizeOrInThePastAreRejected) {
  ModuleRig rig;
  EXPECT_THROW(rig.module.schedulePacket(ms(1), Bytes(8, 0)), std::invalid_argument);
  rig.run(ms(5));
  EXPECT_THROW(rig.module.schedulePacket(ms(1), kHello), std::invalid_argument);
  EXPECT_NO_THROW(rig.module.schedulePacket(ms(5), kHello));
}

// CmdResp high means an answer is owed until that answer is out, so a packet
// whose delivery falls due while a frame comes in or its answer is owed waits
// for that answer: the two could not be told apart on the line otherwise.
TEST(ModulePackets, ADeliveryDueWhileAnAnswerIsOwedComesAfterIt) {
  const Bytes read5D{0xFF, 0x02, 0xFE, 0x5D};
  const struct {
    const char* name;
    Cycles readAt;  // the second frame, after the request's answer
  } cases[] = {
      {"answer owed when the delivery falls due", ms(12)},
      {"frame coming in when the delivery falls due", ms(24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg;
    cfg.packets.push_back({0, kHello});
    cfg.answerDelay = ms(15);
    cfg.packetDelay = ms(20);
    ModuleRig rig(cfg);
    const Cycles requestEnd = rig.send(kDeliver, ms(1));
    const Cycles readEnd = rig.send(read5D, c.readAt);
    // Due 20 ms after the request: after the read's start, before its answer.
    ASSERT_LT(c.readAt, requestEnd + ms(20));
    ASSERT_GT(readEnd + ms(15), requestEnd + ms(20));
    rig.run(ms(120));
    Bytes want{0x06, 0x06, 0x5D, 0x00};
    want.insert(want.end(), kHello.begin(), kHello.end());
    EXPECT_EQ(rig.values(), want);
    // The packet starts only once the read's answer is out.
    const auto answers = rig.eventsOf<ev::Answer>();
    const auto packets = rig.eventsOf<ev::Packet>();
    ASSERT_EQ(answers.size(), 2U);
    ASSERT_EQ(packets.size(), 1U);
    EXPECT_GE(packets[0].t, answers[1].t + 7 * tw::board::testing::kCharCycles);
  }
}
