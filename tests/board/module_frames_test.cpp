// The module's command side: frames in, answers out, CmdResp around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_rig.h"

using namespace tw::board;
using tw::board::testing::kCharCycles;
using tw::board::testing::kChipBitCycles;
using tw::board::testing::ModuleRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One frame and what the module has to make of it; the frame is given whole, with header and
// length byte, and the answer as raw bytes on the line.
struct FrameCase {
  const char* name;
  Bytes frame;
  FrameKind kind;
  int reg;
  int value;  // written value, or the value a read answers
  Bytes answer;
};

}  // namespace

// A frame is FF, a length counting the body bytes as sent, then the body. A byte of 0x80 or more
// goes out as FE and its low seven bits, so 0xC6 becomes FE 46 and takes two of the length. A
// leading FE is ambiguous: FE 7F with length 2 reads 0x7F, while FE 53 04 with length 3 writes
// 0x04 to the escaped register 0xD3. FE FE 46 is the read command followed by an escaped 0xC6.
TEST(ModuleFrames, EscapeRuleFramesAreDecodedAndAnswered) {
  const FrameCase cases[] = {
      {"read C6", {0xFF, 0x03, 0xFE, 0xFE, 0x46}, FrameKind::Read, 0xC6, 0x00, {0x06, 0xC6, 0x00}},
      {"read 7F", {0xFF, 0x02, 0xFE, 0x7F}, FrameKind::Read, 0x7F, 0x11, {0x06, 0x7F, 0x11}},
      {"read 80", {0xFF, 0x03, 0xFE, 0xFE, 0x00}, FrameKind::Read, 0x80, 0x22, {0x06, 0x80, 0x22}},
      {"read FF", {0xFF, 0x03, 0xFE, 0xFE, 0x7F}, FrameKind::Read, 0xFF, 0x33, {0x06, 0xFF, 0x33}},
      {"write 5D", {0xFF, 0x02, 0x5D, 0x05}, FrameKind::Write, 0x5D, 0x05, {0x06}},
      {"write 00", {0xFF, 0x02, 0x00, 0x00}, FrameKind::Write, 0x00, 0x00, {0x06}},
      {"write 10 := 80", {0xFF, 0x03, 0x10, 0xFE, 0x00}, FrameKind::Write, 0x10, 0x80, {0x06}},
      {"write D3", {0xFF, 0x03, 0xFE, 0x53, 0x04}, FrameKind::Write, 0xD3, 0x04, {0x06}},
      {"write 80 := FF", {0xFF, 0x04, 0xFE, 0x00, 0xFE, 0x7F}, FrameKind::Write, 0x80, 0xFF, {0x06}},
      {"write C7", {0xFF, 0x03, 0xFE, 0x47, 0x30}, FrameKind::Write, 0xC7, 0x30, {0x06}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg;
    // Register 0x00 starts at 0x44 so that the case writing 0 to it proves a write took place.
    // 0xC6 is not preset and reads as 0.
    cfg.registers = {{0x7F, 0x11}, {0x80, 0x22}, {0xFF, 0x33}, {0x00, 0x44}};
    ModuleRig rig(cfg);
    rig.send(c.frame, 1000);
    rig.run(ms(50));

    EXPECT_EQ(rig.values(), c.answer);
    // The rig decodes at the chip's 2496 cycles per bit although the module sends at 2500, so this
    // also checks that the chip's side can read the answers.
    for (const auto& r : rig.received) {
      EXPECT_TRUE(r.d.understood && !r.d.framingError);
    }
    const auto frames = rig.eventsOf<ev::Frame>();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].bytes, c.frame);
    EXPECT_EQ(frames[0].kind, c.kind);
    EXPECT_EQ(frames[0].reg, c.reg);
    EXPECT_EQ(frames[0].value, c.value);
    if (c.kind == FrameKind::Write) {
      EXPECT_EQ(rig.module.reg(static_cast<std::uint8_t>(c.reg)), c.value);
    }
    const auto answers = rig.eventsOf<ev::Answer>();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].bytes, c.answer);
    EXPECT_EQ(rig.module.counters().frames, 1U);
    EXPECT_EQ(rig.module.counters().refusals, 0U);
  }
}

// Both register and value need the escape here: FE 5D is 0xDD and FE 7E is 0xFE. The answer is not
// escaped, so DD and FE come back as plain bytes.
TEST(ModuleFrames, WriteThenReadReturnsTheValue) {
  ModuleRig rig;
  const Cycles t = rig.send({0xFF, 0x04, 0xFE, 0x5D, 0xFE, 0x7E}, 0);
  rig.send({0xFF, 0x03, 0xFE, 0xFE, 0x5D}, t + ms(20));
  rig.run(ms(60));
  EXPECT_EQ(rig.values(), (Bytes{0x06, 0x06, 0xDD, 0xFE}));
}

// CmdResp rises when the frame's last byte ends, not when the answer starts, so the 3 ms answer
// delay already counts as an answer being owed.
TEST(ModuleFrames, CmdRespHighFromFrameEndUntilLastAnswerByte) {
  ModuleConfig cfg;
  cfg.answerDelay = ms(3);
  ModuleRig rig(cfg);
  const Cycles frameEnd = rig.send({0xFF, 0x03, 0xFE, 0xFE, 0x46}, 500);
  rig.run(ms(40));

  ASSERT_EQ(rig.respEdges.size(), 2U);
  EXPECT_EQ(rig.respEdges[0], (std::pair<Cycles, bool>{frameEnd, true}));
  ASSERT_EQ(rig.rxChars.size(), 3U);
  EXPECT_EQ(rig.rxChars[0].start, frameEnd + ms(3));
  // Back to back at the module's own bit time.
  EXPECT_EQ(rig.rxChars[1].start, rig.rxChars[0].end);
  EXPECT_EQ(rig.rxChars[2].start, rig.rxChars[1].end);
  EXPECT_EQ(rig.rxChars[0].end - rig.rxChars[0].start, kCharCycles);
  EXPECT_EQ(rig.respEdges[1], (std::pair<Cycles, bool>{rig.rxChars[2].end, false}));
  // The Answer event carries the end of the last byte, the same moment at which CmdResp falls.
  EXPECT_EQ(rig.eventsOf<ev::Answer>().at(0).t, rig.rxChars[2].end);
}

TEST(ModuleFrames, AnswersAreCompleteWithinTheFirmwaresWaits) {
  // The firmware samples CmdResp 30 ms after queueing a 5-byte read and takes
  // the answer at the first low sample: by then it has to be in.
  ModuleRig rig;
  // At 24000 cycles per ms the five bytes take about 5.2 ms and the three answer bytes about 3.1
  // ms, which leaves some 21 ms of the 30 for the default answer delay.
  rig.send({0xFF, 0x03, 0xFE, 0xFE, 0x46}, 0);
  rig.run(ms(30));
  EXPECT_FALSE(rig.cmdResp.level());
  EXPECT_EQ(rig.received.size(), 3U);
}

TEST(ModuleFrames, SecondFrameDuringAnAnswerIsAnsweredAfterIt) {
  ModuleConfig cfg;
  cfg.answerDelay = ms(5);
  ModuleRig rig(cfg);
  const Cycles t = rig.send({0xFF, 0x02, 0x10, 0x01}, 0);
  // The second frame follows without a gap and takes about 4.2 ms, so it is complete inside the
  // first one's 5 ms delay. Its read returns the 0x01 just written, so the frames take effect in
  // order.
  rig.send({0xFF, 0x02, 0xFE, 0x10}, t);
  rig.run(ms(40));
  EXPECT_EQ(rig.values(), (Bytes{0x06, 0x06, 0x10, 0x01}));
  // One high stretch covering both answers.
  ASSERT_EQ(rig.respEdges.size(), 2U);
  EXPECT_EQ(rig.respEdges[1].first, rig.rxChars.back().end);
}

namespace {

struct MalformedCase {
  const char* name;
  Bytes bytes;
  Bytes answer;
  std::uint64_t skipped;  // bytes left over after the refusal
};

}  // namespace

// A refusal has the length of the answer that was due: a body starting with FE gets 15 00 00, like
// a three-byte read answer, and the others get a lone 15. The module refuses at the first byte
// that cannot fit and leaves the rest outside any frame: FF 03 FE 81 02 fails at 81, so only 02
// counts as skipped.
TEST(ModuleFrames, MalformedFramesAreRefused) {
  const MalformedCase cases[] = {
      {"length 1", {0xFF, 0x01, 0x05}, {0x15}, 1},
      {"length 5", {0xFF, 0x05, 0x01, 0x02}, {0x15}, 2},
      {"length byte high", {0xFF, 0x83, 0x01}, {0x15}, 1},
      {"read with a byte too many", {0xFF, 0x03, 0xFE, 0x10, 0xFE}, {0x15, 0x00, 0x00}, 0},
      {"escape cut off by length", {0xFF, 0x02, 0xFE, 0xFE, 0x46}, {0x15, 0x00, 0x00}, 1},
      {"read of FF 04", {0xFF, 0x04, 0xFE, 0xFE, 0x46, 0x00}, {0x15, 0x00, 0x00}, 0},
      {"write value cut off", {0xFF, 0x03, 0x10, 0x20, 0xFE}, {0x15}, 0},
      {"high byte in body", {0xFF, 0x02, 0x10, 0x90}, {0x15}, 0},
      {"high byte after read command", {0xFF, 0x03, 0xFE, 0x81, 0x02}, {0x15, 0x00, 0x00}, 1},
      {"escape followed by high byte", {0xFF, 0x03, 0x10, 0xFE, 0xFE}, {0x15}, 0},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig;
    rig.send(c.bytes, 0);
    rig.run(ms(60));
    EXPECT_EQ(rig.values(), c.answer);
    EXPECT_EQ(rig.module.counters().malformed, 1U);
    EXPECT_EQ(rig.module.counters().refusals, 1U);
    EXPECT_EQ(rig.module.counters().frames, 0U);
    EXPECT_EQ(rig.module.counters().skippedBytes, c.skipped);
    // A refused frame is still logged as a Frame event, of kind Malformed, while the frames
    // counter covers accepted ones only.
    const auto frames = rig.eventsOf<ev::Frame>();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].kind, FrameKind::Malformed);
    EXPECT_FALSE(rig.cmdResp.level());
    // All registers start at 0 here, so a refused write that still stored something, in whatever
    // register, would show up.
    for (int r = 0; r < 256; ++r) {
      ASSERT_EQ(rig.module.reg(static_cast<std::uint8_t>(r)), 0) << r;
    }
  }
}

// Escaping keeps FF out of a body, so an FF there can only be a header. The unfinished read is
// refused with 15 00 00, and that same FF opens the write that follows.
TEST(ModuleFrames, HeaderInsideAFrameRefusesItAndStartsAnew) {
  ModuleRig rig;
  rig.send({0xFF, 0x03, 0xFE, 0xFF, 0x02, 0x5D, 0x05}, 0);
  rig.run(ms(60));
  EXPECT_EQ(rig.values(), (Bytes{0x15, 0x00, 0x00, 0x06}));
  EXPECT_EQ(rig.module.reg(0x5D), 0x05);
  EXPECT_EQ(rig.module.counters().malformed, 1U);
  EXPECT_EQ(rig.module.counters().frames, 1U);
}

TEST(ModuleFrames, BytesOutsideAFrameAreSkipped) {
  ModuleRig rig;
  rig.send({0x00, 0x06, 0xFE, 0xFF, 0x02, 0xFE, 0x10}, 0);
  rig.run(ms(60));
  EXPECT_EQ(rig.module.counters().skippedBytes, 3U);
  EXPECT_EQ(rig.values(), (Bytes{0x06, 0x10, 0x00}));
}

TEST(ModuleFrames, BytesWhileCmdPinHighAreIgnored) {
  ModuleRig rig;
  rig.cmdPinAt(0, true);
  const Cycles t = rig.send({0xFF, 0x02, 0x10, 0x01}, 100);
  // A character reaches the module when it ends, so the pin must stay high past t for the fourth
  // byte to be ignored too. Such bytes have a counter of their own, apart from the skipped ones.
  rig.cmdPinAt(t + 100, false);
  rig.send({0xFF, 0x02, 0x11, 0x01}, t + 200);
  rig.run(ms(40));
  EXPECT_EQ(rig.module.counters().ignoredBytes, 4U);
  EXPECT_EQ(rig.module.reg(0x10), 0);
  EXPECT_EQ(rig.module.reg(0x11), 1);
  EXPECT_EQ(rig.values(), (Bytes{0x06}));
}

// Unlike a malformed frame, an abandoned one gets no answer at all. Its three bytes count as
// skipped, and so does the 01 that arrives later with no header before it.
TEST(ModuleFrames, CmdPinRisingAbandonsAFrameUnderWay) {
  ModuleRig rig;
  const Cycles t = rig.send({0xFF, 0x02, 0x10}, 0);
  rig.cmdPinAt(t + 10, true);
  rig.cmdPinAt(t + 20, false);
  rig.send({0x01}, t + 30);
  rig.run(ms(40));
  EXPECT_TRUE(rig.received.empty());
  EXPECT_EQ(rig.module.counters().frames, 0U);
  EXPECT_EQ(rig.module.counters().skippedBytes, 4U);
}

namespace {

struct RateCase {
  const char* name;
  double bitCycles;
  bool understood;
};

}  // namespace

// The error adds up along a character: by the middle of the stop bit, 9.5 bits in, 1 % amounts to
// about a tenth of a bit and 3 % to more than a quarter.
TEST(ModuleFrames, ReceiverToleratesAboutTwoPercentOfRateError) {
  const RateCase cases[] = {
      {"chip rate, 0.16 % fast", kChipBitCycles, true},
      {"nominal", 2500.0, true},
      {"1 % fast", 2500.0 / 1.01, true},
      {"1 % slow", 2500.0 / 0.99, true},
      {"3 % fast", 2500.0 / 1.03, false},
      {"3 % slow", 2500.0 / 0.97, false},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig;
    rig.send({0xFF, 0x03, 0xFE, 0xFE, 0x46}, 0, c.bitCycles);
    rig.run(ms(60));
    if (c.understood) {
      EXPECT_EQ(rig.values(), (Bytes{0x06, 0xC6, 0x00}));
      EXPECT_EQ(rig.module.counters().lineErrors, 0U);
    } else {
      EXPECT_TRUE(rig.received.empty());
      EXPECT_GT(rig.module.counters().lineErrors, 0U);
      EXPECT_EQ(rig.module.counters().frames, 0U);
      EXPECT_FALSE(rig.eventsOf<ev::LineError>().empty());
    }
  }
}

TEST(ModuleFrames, LineErrorBreaksTheFrame) {
  const auto framing = [](Cycles start) {
    // Stop bit low.
    return SerialChar::uniform(start, kChipBitCycles, 0x5D, 9, 0);
  };
  const auto noisy = [](Cycles start) {
    SerialChar c = SerialChar::uniform(start, kChipBitCycles, 0x5D, 8, 1);
    // 0x5D: first data bit is 1; a dip across the centre of it.
    c.edges().insert(c.edges().begin() + 2, {start + 3600, false});
    // The edges have to stay in time order: up at 2496, the dip from 3600 to 3900, then down at
    // 4992 for the second data bit, which is 0.
    c.edges().insert(c.edges().begin() + 3, {start + 3900, true});
    return c;
  };
  for (const bool isFraming : {true, false}) {
    SCOPED_TRACE(isFraming ? "framing" : "noise");
    ModuleRig rig;
    const Cycles t = rig.send({0xFF, 0x02}, 0);
    const SerialChar bad = isFraming ? framing(t) : noisy(t);
    rig.sendChar(bad);
    // Had the bad character been taken as 0x5D, this byte would complete a write of 0x05 to that
    // register. The broken frame gets no refusal either, only the line error.
    const Cycles t2 = rig.send({0x05}, bad.end);
    rig.send({0xFF, 0x02, 0xFE, 0x10}, t2);
    rig.run(ms(60));
    EXPECT_EQ(rig.module.counters().lineErrors, 1U);
    EXPECT_EQ(rig.module.counters().skippedBytes, 3U);  // FF 02, then 05
    EXPECT_EQ(rig.module.reg(0x5D), 0);
    // The next frame is taken as usual.
    EXPECT_EQ(rig.values(), (Bytes{0x06, 0x10, 0x00}));
    const auto errors = rig.eventsOf<ev::LineError>();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].text.find(isFraming ? "framing" : "not understood"), std::string::npos);
  }
}

// The rig hands its settings to the module it constructs, so the exception leaves the rig's own
// constructor. The packet is refused for its size, three bytes where a packet has seven.
TEST(ModuleFrames, SettingsThatCannotWorkAreRejected) {
  ModuleConfig zeroBit;
  zeroBit.bitCycles = 0;
  EXPECT_THROW(ModuleRig{zeroBit}, std::invalid_argument);
  ModuleConfig wideWindow;
  wideWindow.sampleWindow = 0.5;
  EXPECT_THROW(ModuleRig{wideWindow}, std::invalid_argument);
  ModuleConfig shortPacket;
  shortPacket.packets.push_back({ms(1), {1, 2, 3}});
  EXPECT_THROW(ModuleRig{shortPacket}, std::invalid_argument);
}
