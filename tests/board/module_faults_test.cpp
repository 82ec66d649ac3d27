// Faults the module can be set to show, alone and combined.
#include <gtest/gtest.h>

#include <vector>

#include "module_rig.h"

using namespace tw::board;
using tw::board::testing::kChipBitCycles;
using tw::board::testing::ModuleRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each test fills the fault lists of a ModuleConfig, sends frames through a ModuleRig and compares
// the bytes, events, register values and CmdResp edges that come back. A fault on an answer names
// a register, how many times it strikes and the time from which it counts, followed by its own
// data; faults on packets have no register. A fault is used up as it strikes, so most cases send a
// further frame to show that the module is back to normal. For the same reason each case gets a
// new rig.
const Bytes kWriteD3{0xFF, 0x03, 0xFE, 0x53, 0x04};
const Bytes kWrite54{0xFF, 0x02, 0x54, 0x06};
// With a count of 02, FE asks for a read of the register that follows. With a count of 03, as in
// kWriteD3, FE comes before a write to an upper register, given less 0x80: 0x53 stands for 0xD3.
const Bytes kRead5D{0xFF, 0x02, 0xFE, 0x5D};
const Bytes kHello{0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00};
const Bytes kDeliver{0xFF, 0x03, 0xFE, 0x47, 0x30};

// Sends each frame 20 ms after the previous one and returns what came back.
Bytes exchange(ModuleRig& rig, const std::vector<Bytes>& frames) {
  // Three frames go out at 1, 21 and 41 ms, and the run ends at 81 ms. The spacing leaves time for
  // a frame and its answer, so answers do not run into the next frame.
  Cycles t = ms(1);
  for (const Bytes& f : frames) {
    rig.send(f, t);
    t += ms(20);
  }
  rig.run(t + ms(20));
  return rig.values();
}

}  // namespace

TEST(ModuleFaults, RefusalsAndAnswerBytesPickTheirRegister) {
  struct Case {
    const char* name;
    ModuleConfig cfg;
    std::vector<Bytes> frames;
    Bytes answers;
    std::uint8_t d3;  // register 0xD3 afterwards
    std::uint64_t refusals;
  };
  ModuleConfig refuseD3;
  // The write of 54 that comes first in this case does not use up the refusal, as it is for
  // another register.
  refuseD3.refusals.push_back({0xD3, 1, 0});
  ModuleConfig refuseAnyTwice;
  // A register of -1 matches whichever frame comes next, so the writes of D3 and 54 use up one
  // refusal each.
  refuseAnyTwice.refusals.push_back({-1, 2, 0});
  ModuleConfig refuseLater;
  // The frames go out at 1, 21 and 41 ms. The first is too early for the fault, the second uses it
  // up and the third is accepted again.
  refuseLater.refusals.push_back({0xD3, 1, ms(20)});
  ModuleConfig wrongByte;
  wrongByte.answerBytes.push_back({0xD3, 1, 0, 0x41});
  ModuleConfig refuseRead;
  // A read is answered with a status byte, the register number and its value. Presetting 5D to 1
  // shows that a refusal changes only the status, from 0x06 to 0x15.
  refuseRead.registers = {{0x5D, 0x01}};
  refuseRead.refusals.push_back({0x5D, 1, 0});

  const Case cases[] = {
      {"refuse D3 once", refuseD3, {kWrite54, kWriteD3, kWriteD3}, {0x06, 0x15, 0x06}, 0x04, 1},
      {"refuse any twice", refuseAnyTwice, {kWriteD3, kWrite54, kWriteD3}, {0x15, 0x15, 0x06}, 0x04, 2},
      {"refuse from 20 ms", refuseLater, {kWriteD3, kWriteD3, kWriteD3}, {0x06, 0x15, 0x06}, 0x04, 1},
      {"answer 0x41, nothing stored", wrongByte, {kWriteD3}, {0x41}, 0x00, 0},
      {"refused read keeps its value byte",
       refuseRead,
       {kRead5D, kRead5D},
       {0x15, 0x5D, 0x01, 0x06, 0x5D, 0x01},
       0x00,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.cfg);
    EXPECT_EQ(exchange(rig, c.frames), c.answers);
    EXPECT_EQ(rig.module.reg(0xD3), c.d3);
    EXPECT_EQ(rig.module.counters().refusals, c.refusals);
  }
}

// The refusal cases above end with a write that succeeds, which would hide a value stored by the
// refused one. Here the refused write is the only one.
TEST(ModuleFaults, RefusedWriteStoresNothing) {
  ModuleConfig cfg;
  cfg.refusals.push_back({0xD3, 1, 0});
  ModuleRig rig(cfg);
  exchange(rig, {kWriteD3});
  EXPECT_EQ(rig.module.reg(0xD3), 0);
}

TEST(ModuleFaults, AnswerLengthFaults) {
  struct Case {
    const char* name;
    ModuleConfig cfg;
    std::vector<Bytes> frames;
    Bytes answers;
  };
  const Bytes write5D{0xFF, 0x02, 0x5D, 0x05};
  ModuleConfig extra;
  extra.registers = {{0x5D, 0x05}};
  extra.extraAnswerBytes.push_back({-1, 1, 0, {0xAA, 0xBB}});
  ModuleConfig extraOnWrite;
  // The first write goes to 5D and leaves the fault untouched, so the doubled 0x06 belongs to the
  // write of 54.
  extraOnWrite.extraAnswerBytes.push_back({0x54, 1, 0, {0x06}});
  ModuleConfig missing;
  missing.registers = {{0x5D, 0x05}};
  // Two bytes are taken from the end, so 06 5D 05 becomes 06.
  missing.missingAnswerBytes.push_back({0x5D, 1, 0, 2});
  ModuleConfig combined;
  combined.registers = {{0x5D, 0x05}};
  // All three faults strike the same answer. The refusal turns 06 5D 05 into 15 5D 05, the extra
  // byte makes it 15 5D 05 77, and dropping one byte removes the 77 again. Dropping first would
  // have left 15 5D 77.
  combined.refusals.push_back({0x5D, 1, 0});
  combined.missingAnswerBytes.push_back({-1, 1, 0, 1});
  combined.extraAnswerBytes.push_back({-1, 1, 0, {0x77}});

  const Case cases[] = {
      {"extra on the next answer only",
       extra,
       {kRead5D, kRead5D},
       {0x06, 0x5D, 0x05, 0xAA, 0xBB, 0x06, 0x5D, 0x05}},
      {"extra on a write of 54", extraOnWrite, {write5D, kWrite54}, {0x06, 0x06, 0x06}},
      {"missing two of a read", missing, {kRead5D, kRead5D}, {0x06, 0x06, 0x5D, 0x05}},
      // Extra bytes go on before the tail is dropped.
      {"refused, extra, missing", combined, {kRead5D, kRead5D}, {0x15, 0x5D, 0x05, 0x06, 0x5D, 0x05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.cfg);
    EXPECT_EQ(exchange(rig, c.frames), c.answers);
  }
}

// Stray bytes go out right before the answer, within the time CmdResp is
// high for it, as a separate burst: the answer itself stays as it was.
TEST(ModuleFaults, StrayBytesComeJustBeforeTheAnswer) {
  ModuleConfig cfg;
  cfg.strayBytes.push_back({0x54, 1, 0, {0x55, 0xAA}});
  ModuleRig rig(cfg);
  const Cycles end = rig.send(kWrite54, ms(1));
  // The second write shows that the stray bytes are sent once, since it brings back a single 0x06.
  rig.send(kWrite54, ms(30));
  rig.run(ms(60));
  EXPECT_EQ(rig.values(), (Bytes{0x55, 0xAA, 0x06, 0x06}));
  const auto stray = rig.eventsOf<ev::Unsolicited>();
  const auto answers = rig.eventsOf<ev::Answer>();
  ASSERT_EQ(stray.size(), 1U);
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(stray[0].bytes, (Bytes{0x55, 0xAA}));
  EXPECT_EQ(answers[0].bytes, (Bytes{0x06}));
  EXPECT_LT(stray[0].t, answers[0].t);
  // CmdResp rose at the frame's end and fell only after the answer.
  ASSERT_GE(rig.respEdges.size(), 2U);
  EXPECT_EQ(rig.respEdges[0], (std::pair<Cycles, bool>{end, true}));
  EXPECT_EQ(rig.respEdges[1], (std::pair<Cycles, bool>{answers[0].t, false}));
  EXPECT_EQ(rig.module.reg(0x54), 0x06);  // the write was carried out
}

TEST(ModuleFaults, FullyDroppedAnswerStillPulsesCmdResp) {
  ModuleConfig cfg;
  // Three is the full length of a read's answer, so nothing is left to send.
  cfg.missingAnswerBytes.push_back({-1, 1, 0, 3});
  ModuleRig rig(cfg);
  const Cycles end = rig.send(kRead5D, 0);
  rig.run(ms(30));
  EXPECT_TRUE(rig.received.empty());
  ASSERT_EQ(rig.respEdges.size(), 2U);
  EXPECT_EQ(rig.respEdges[0], (std::pair<Cycles, bool>{end, true}));
  // With no characters to wait for, CmdResp falls as soon as the answer delay is over.
  EXPECT_EQ(rig.respEdges[1], (std::pair<Cycles, bool>{end + cfg.answerDelay.min, false}));
  const auto answers = rig.eventsOf<ev::Answer>();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_TRUE(answers[0].bytes.empty());
}

TEST(ModuleFaults, PacketLengthFaults) {
  struct Case {
    const char* name;
    ModuleConfig cfg;
    Bytes first;
    Bytes second;
  };
  ModuleConfig extra;
  extra.extraPacketBytes.push_back({1, 0, {0x06, 0xC6}});
  ModuleConfig missing;
  missing.missingPacketBytes.push_back({1, 0, 3});
  ModuleConfig laterOnly;
  // A packet arrives about 400 ms after the frame that asks for it. The first comes before 800 ms
  // and stays whole, while the second, asked for at 600 ms, comes after it and loses all 7 bytes.
  // It still counts as delivered.
  laterOnly.missingPacketBytes.push_back({1, ms(800), 7});

  Bytes helloPlus = kHello;
  helloPlus.insert(helloPlus.end(), {0x06, 0xC6});
  const Case cases[] = {
      {"extra", extra, helloPlus, kHello},
      {"missing", missing, Bytes(kHello.begin(), kHello.end() - 3), kHello},
      {"from 800 ms", laterOnly, kHello, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg = c.cfg;
    cfg.packets = {{0, kHello}, {0, kHello}};
    ModuleRig rig(cfg);
    // Cmd_pin stays low: CmdResp then only falls for the next answer.
    rig.events.listen([&rig](const Event& e) {
      if (e.is<ev::Packet>()) {
        rig.cmdPinAt(e.t + us(10), true);
        rig.cmdPinAt(e.t + us(200), false);
      }
    });
    rig.send(kDeliver, ms(1));
    rig.send(kDeliver, ms(600));
    rig.run(ms(1200));
    const auto packets = rig.eventsOf<ev::Packet>();
    ASSERT_EQ(packets.size(), 2U);
    EXPECT_EQ(packets[0].bytes, c.first);
    EXPECT_EQ(packets[1].bytes, c.second);
    // The full stream is the 0x06 for the first request, the first packet, the 0x06 for the second
    // request and the second packet.
    Bytes sent = packets[0].bytes;
    sent.insert(sent.begin(), 0x06);
    sent.push_back(0x06);
    sent.insert(sent.end(), packets[1].bytes.begin(), packets[1].bytes.end());
    EXPECT_EQ(rig.values(), sent);
    EXPECT_EQ(rig.module.counters().packetsDelivered, 2U);
  }
}

TEST(ModuleFaults, UnsolicitedBurstGoesOutAfterWhatIsUnderWay) {
  ModuleConfig cfg;
  cfg.answerDelay = ms(1);
  // The read ends at about 5.2 ms and its three answer bytes run from about 6.2 to 9.3 ms, so the
  // burst due at 8 ms has to wait for the last of them.
  cfg.unsolicited.push_back({ms(8), {0xDE, 0xAD}});
  ModuleRig rig(cfg);
  // The read's answer starts at about 6 ms and is still going at 8 ms.
  rig.send(kRead5D, ms(1));
  rig.run(ms(30));
  EXPECT_EQ(rig.values(), (Bytes{0x06, 0x5D, 0x00, 0xDE, 0xAD}));
  const auto burst = rig.eventsOf<ev::Unsolicited>();
  ASSERT_EQ(burst.size(), 1U);
  EXPECT_EQ(burst[0].bytes, (Bytes{0xDE, 0xAD}));
  EXPECT_EQ(burst[0].t, rig.rxChars.back().end);
  // CmdResp only covers the answer.
  ASSERT_EQ(rig.respEdges.size(), 2U);
  // Index 2 is the last byte of the answer. CmdResp falls there and does not stay high for the two
  // bytes of the burst.
  EXPECT_EQ(rig.respEdges[1].first, rig.rxChars[2].end);
}

TEST(ModuleFaults, LineFaultsSpoilOneCharacter) {
  struct Case {
    const char* name;
    LineFaultKind kind;
    Cycles at;
    bool framing;  // as the chip's receiver reads the spoilt character
    bool understood;
    std::size_t spoilt;  // index of the spoilt character
    Bytes values;
  };
  const Case cases[] = {
      {"framing while idle", LineFaultKind::Framing, ms(1), true, true, 0, {0x00, 0x06, 0x5D, 0x00}},
      {"noise while idle", LineFaultKind::Noise, ms(1), false, false, 0, {0x00, 0x06, 0x5D, 0x00}},
      {"framing on the answer", LineFaultKind::Framing, ms(10), true, true, 1, {0x06, 0x5D, 0x00}},
      {"noise on the answer", LineFaultKind::Noise, ms(10), false, false, 1, {0x06, 0x5D, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg;
    // With the line idle the fault sends a character of its own with this value. During an answer
    // it spoils a character already due, so no byte is added. At 10 ms the first answer byte is
    // still going, until about 10.3 ms, so the next one is hit, at index 1.
    cfg.lineFaults.push_back({c.at, c.kind, 0x00});
    ModuleRig rig(cfg);
    // The answer runs from about 9.3 ms to 12.3 ms.
    rig.send(kRead5D, ms(3));
    rig.run(ms(40));
    ASSERT_EQ(rig.values(), c.values);
    for (std::size_t i = 0; i < rig.received.size(); ++i) {
      const DecodedChar& d = rig.received[i].d;
      const bool spoilt = i == c.spoilt;
      EXPECT_EQ(d.framingError, spoilt && c.framing) << i;
      // A framing fault leaves the value readable and only the stop bit wrong, while noise makes
      // the character itself unreadable.
      EXPECT_EQ(d.understood, !spoilt || c.understood) << i;
      // Noise at 16x sampling is also seen at the module's own rate.
      if (spoilt && !c.framing) {
        EXPECT_FALSE(decodeChar(rig.rxChars[i], 2500.0, 0.3).understood);
        EXPECT_FALSE(decodeChar(rig.rxChars[i], kChipBitCycles, 0.3).understood);
      }
    }
    // The spoilt character keeps its length.
    EXPECT_EQ(rig.rxChars[c.spoilt].end - rig.rxChars[c.spoilt].start, 25000U);
  }
}
