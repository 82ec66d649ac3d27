// Register transactions against the radio module: the frames on the wire,
// the fixed delays and the line wait, and what the answer makes of the
// result.
#include <gtest/gtest.h>

#include "Modlink.h"
#include "Regcodec.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

// value is unused for reads; their rows set it to 0.
struct FrameCase {
  bool write;
  std::uint8_t reg;
  std::uint8_t value;
  Bytes frame;
};

// After the leading 0xFF comes the number of bytes that follow it. A read puts 0xFE before the
// register, and a register or value of 0x80 or more is sent as 0xFE and its low seven bits.
// Reading 0xC6 therefore gives a body of FE, FE 46 with count 3, and writing 0xFF to 0x80 gives FE
// 00, FE 7F with count 4.
const FrameCase kFrameCases[] = {
    // The firmware's own accesses.
    {false, 0xC6, 0, {0xFF, 0x03, 0xFE, 0xFE, 0x46}},
    {false, 0x5D, 0, {0xFF, 0x02, 0xFE, 0x5D}},
    {true, 0xC7, 0x30, {0xFF, 0x03, 0xFE, 0x47, 0x30}},
    {true, 0x5D, 0x05, {0xFF, 0x02, 0x5D, 0x05}},
    {true, 0xD3, 0x04, {0xFF, 0x03, 0xFE, 0x53, 0x04}},
    {true, 0x81, 0x02, {0xFF, 0x03, 0xFE, 0x01, 0x02}},
    {true, 0x54, 0x06, {0xFF, 0x02, 0x54, 0x06}},
    // Escape boundaries.
    {false, 0x7F, 0, {0xFF, 0x02, 0xFE, 0x7F}},
    {false, 0x80, 0, {0xFF, 0x03, 0xFE, 0xFE, 0x00}},
    {false, 0xFF, 0, {0xFF, 0x03, 0xFE, 0xFE, 0x7F}},
    {true, 0x10, 0x80, {0xFF, 0x03, 0x10, 0xFE, 0x00}},
    {true, 0x80, 0xFF, {0xFF, 0x04, 0xFE, 0x00, 0xFE, 0x7F}},
    {true, 0x00, 0x00, {0xFF, 0x02, 0x00, 0x00}},
};

}  // namespace

// Each case gets its own rig, so the one frame recorded is the one its access sent.
TEST(Transactions, EachAccessSendsItsFrameAndTheModuleAcceptsIt) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(::testing::Message() << (c.write ? "write " : "read ") << std::hex << int{c.reg});
    FwRig rig;
    std::uint8_t result = 0xEE;
    const auto r = rig.exec([&] {
      rig.bootRadio();
      result = c.write ? TW_FW(rig, WriteComm)(c.reg, c.value) : TW_FW(rig, ReadComm)(c.reg);
    });
    ASSERT_EQ(r.reason, StopReason::Returned);
    ASSERT_EQ(rig.frames().size(), 1U);
    EXPECT_EQ(rig.frames()[0], c.frame);
    EXPECT_EQ(rig.of<ev::Frame>()[0].kind, c.write ? FrameKind::Write : FrameKind::Read);
    EXPECT_EQ(result, 1U);
    // The module must hold the value as it was before escaping: 0xFF travels as FE 7F and has to
    // arrive as 0xFF.
    if (c.write) {
      EXPECT_EQ(rig.board.module().reg(c.reg), c.value);
    }
  }
}

// Both reads run on the same firmware state, a short frame and then a long one. The two frames end
// in the same 0x10, so only the count and the extra 0xFE tell register 0x90 from 0x10.
TEST(Transactions, TemplatesKeepOnlyTheirOwnSlots) {
  FwRig rig;
  rig.exec([&] {
    rig.bootRadio();
    auto read = TW_FW(rig, ReadComm);
    read(0x10);
    read(0x90);
  });
  ASSERT_EQ(rig.frames().size(), 2U);
  EXPECT_EQ(rig.frames()[0], (Bytes{0xFF, 0x02, 0xFE, 0x10}));
  EXPECT_EQ(rig.frames()[1], (Bytes{0xFF, 0x03, 0xFE, 0xFE, 0x10}));
}

TEST(Transactions, ReadWaitsItsFixedDelayThenSamplesTheLineOnce) {
  // Low registers wait 100 ms, high ones 30 ms; the answer is long in by then.
  const struct {
    std::uint8_t reg;
    Cycles delay;
  } cases[] = {{0x7F, ms(100)}, {0x00, ms(100)}, {0x80, ms(30)}, {0xC6, ms(30)}};
  // 0x7F and 0x80 sit on either side of the change of delay. The clock is read before the call, so
  // the half millisecond of slack also has to cover queuing the frame and handling the answer: a
  // read of 0xC6 must end within 30.5 ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.reg});
    FwRig rig;
    Cycles start = 0;
    Cycles end = 0;
    rig.exec([&] {
      rig.bootRadio();
      start = rig.board.now();
      TW_FW(rig, ReadComm)(c.reg);
      end = rig.board.now();
    });
    EXPECT_GE(end - start, c.delay);
    EXPECT_LT(end - start, c.delay + ms(0.5));
  }
}

TEST(Transactions, ReadQueuesTheWholeFrameBackToBack) {
  FwRig rig;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, ReadComm)(0xC6);
  });
  // The frame is FF 03 FE FE 46, five bytes. The gap is measured from the end of one character to
  // the start of the next, so it leaves out the time of the character itself.
  ASSERT_EQ(rig.tx1.size(), 5U);
  for (std::size_t i = 1; i < rig.tx1.size(); ++i) {
    EXPECT_LE(rig.tx1[i].start - rig.tx1[i - 1].end, us(5)) << "byte " << i;
  }
}

TEST(Transactions, ReadWaitsForTheResponseLineWhenTheAnswerIsLate) {
  BoardConfig config;
  // 180 ms is well past the 100 ms that a low register such as 0x20 waits, so the fixed delay
  // alone cannot bring the answer in.
  config.module.answerDelay = ms(180);
  FwRig rig(config);
  Cycles start = 0;
  Cycles end = 0;
  std::uint8_t result = 0;
  rig.exec([&] {
    rig.bootRadio();
    start = rig.board.now();
    result = TW_FW(rig, ReadComm)(0x20);
    end = rig.board.now();
  });
  const auto resp = rig.of<ev::CmdResp>();
  ASSERT_FALSE(resp.empty());
  // The last change of the line is the fall to low that ends the wait. The read has to return
  // after that edge, but within 100 us of it.
  ASSERT_EQ(resp.back().level, 0);
  EXPECT_GT(end - start, ms(180));
  EXPECT_GE(end, resp.back().t);
  EXPECT_LT(end - resp.back().t, us(100));
  EXPECT_EQ(result, 1U);
  // The answer is the lead byte, the register and its value; register 0x20 was not set up here and
  // holds 0.
  EXPECT_EQ(firstOf<3>(TW_FW_VAR(rig, recivedByte)), (Bytes{0x06, 0x20, 0x00}));
}

TEST(Transactions, WriteSendsOneByteAtATimeThenWaits300ms) {
  FwRig rig;
  Cycles end = 0;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, WriteComm)(0x5D, 0x05);
    end = rig.board.now();
  });
  // Writing 0x05 to 0x5D needs no escapes, so the frame is FF 02 5D 05.
  ASSERT_EQ(rig.tx1.size(), 4U);
  for (std::size_t i = 1; i < rig.tx1.size(); ++i) {
    // Each byte is written only once the one before has left the shifter.
    EXPECT_GT(rig.tx1[i].start, rig.tx1[i - 1].end) << "byte " << i;
    EXPECT_LT(rig.tx1[i].start - rig.tx1[i - 1].end, us(50)) << "byte " << i;
  }
  // The 300 ms count from the end of the last byte on the wire, not from the call.
  EXPECT_GE(end - rig.tx1.back().end, ms(300));
  EXPECT_LT(end - rig.tx1.back().end, ms(300.5));
}

TEST(Transactions, ResultFollowsTheFirstAnswerByte) {
  const struct {
    const char* name;
    std::uint8_t lead;  // 0: acknowledged
    std::uint8_t result;
  } cases[] = {{"ack", 0, 1}, {"nack", 0x15, 0}, {"other", 0x41, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool write : {false, true}) {
      SCOPED_TRACE(write ? "write" : "read");
      BoardConfig config;
      // The preset 0xA5 differs from the 0x11 being written, so the value in a read's answer can
      // be recognised.
      config.module.registers[0x44] = 0xA5;
      // A NACK is produced by having the module refuse the access, while any other lead byte is
      // put into an answer it would otherwise acknowledge.
      if (c.lead == 0x15) {
        config.module.refusals.push_back({0x44, 1, 0});
      } else if (c.lead != 0) {
        config.module.answerBytes.push_back({0x44, 1, 0, c.lead});
      }
      FwRig rig(config);
      std::uint8_t result = 0xEE;
      rig.exec([&] {
        rig.bootRadio();
        result = write ? TW_FW(rig, WriteComm)(0x44, 0x11) : TW_FW(rig, ReadComm)(0x44);
      });
      EXPECT_EQ(result, c.result);
      if (!write) {
        // The answer stays, refused or not.
        EXPECT_EQ(firstOf<3>(TW_FW_VAR(rig, recivedByte)),
                  (Bytes{c.lead == 0 ? std::uint8_t{0x06} : c.lead, 0x44, 0xA5}));
      } else {
        // A write leaves the first three bytes of this buffer at zero whichever lead byte came
        // back; only the return value carries its outcome.
        EXPECT_EQ(firstOf<3>(TW_FW_VAR(rig, recivedByte)), (Bytes{0, 0, 0}));
      }
    }
  }
}

// Bytes left over from an earlier answer are dropped before the next frame
// goes out: neither a stray NACK nor a stray ACK decides the next result.
TEST(Transactions, LeftoverAnswerBytesDoNotDecideTheNextTransaction) {
  {
    SCOPED_TRACE("a stray NACK before a read");
    BoardConfig config;
    config.module.extraAnswerBytes.push_back({0x5D, 1, 0, {0x15}});
    config.module.registers[0x10] = 0x3C;
    FwRig rig(config);
    std::uint8_t writeResult = 0;
    std::uint8_t left = 0;
    std::uint8_t readResult = 0xEE;
    rig.exec([&] {
      rig.bootRadio();
      writeResult = TW_FW(rig, WriteComm)(0x5D, 0x05);
      left = TW_FW(rig, Modlink_GetRxBufferSize)();
      readResult = TW_FW(rig, ReadComm)(0x10);
    });
    EXPECT_EQ(writeResult, 1U);
    // This shows that the stray byte really was waiting when the read began. Had it not been
    // dropped, 0x15 would have been taken as the first answer byte and the read would have
    // returned 0.
    EXPECT_EQ(left, 1U);
    EXPECT_EQ(readResult, 1U);
    EXPECT_EQ(firstOf<3>(TW_FW_VAR(rig, recivedByte)), (Bytes{0x06, 0x10, 0x3C}));
  }
  {
    SCOPED_TRACE("a stray ACK before a refused write");
    BoardConfig config;
    config.module.extraAnswerBytes.push_back({0x5D, 1, 0, {0x06}});
    config.module.refusals.push_back({0x44, 1, 0});
    FwRig rig(config);
    std::vector<std::uint8_t> results;
    std::uint8_t afterRefusal = 0xEE;
    // Three writes spend at least 900 ms in their fixed waits alone, so the run is given 3000 ms.
    rig.exec(
        [&] {
          rig.bootRadio();
          results.push_back(TW_FW(rig, WriteComm)(0x5D, 0x05));
          results.push_back(TW_FW(rig, WriteComm)(0x44, 0x11));
          // The register is read before the retry, since the retry stores the same 0x11 and would
          // hide whether the refused write had taken effect.
          afterRefusal = rig.board.module().reg(0x44);
          results.push_back(TW_FW(rig, WriteComm)(0x44, 0x11));
        },
        ms(3000));
    // The middle 0 is the point: a leftover 0x06 taken as the answer would have turned the refusal
    // into a 1. The refusal applies to one access only, so the same write then succeeds.
    EXPECT_EQ(results, (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_EQ(afterRefusal, 0x00U);
    EXPECT_EQ(rig.board.module().reg(0x44), 0x11U);
  }
}
