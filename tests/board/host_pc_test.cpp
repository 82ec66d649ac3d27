// The host PC's receiver on Pc_Tx.
#include <gtest/gtest.h>

#include <vector>

#include "board_parts.h"
#include "tw/board/host_pc.h"

using namespace tw::board;

namespace {

// Characters are put on the Pc_Tx line and the tests look at what HostPc makes of them: its list
// of bytes, its error count and the events it sends. The parts are a base class, so the wiring
// exists before the receiver that is built on it. The listener keeps a pointer to the rig, so a
// rig has to stay where it was built.
class HostRig : public tw::board::testing::BoardParts {
 public:
  HostRig() : pc(wiring) {
    events.listen([this](const Event& e) { log.push_back(e); });
  }
  // The host port's own rate: 24 MHz / 52 / 8 per bit.
  static constexpr double kPortBit = 416.0;

  // Returning the end lets the caller start the next character there, with no idle time between
  // the two.
  Cycles send(std::uint8_t b, Cycles start, double bit = kPortBit) {
    const SerialChar c = SerialChar::uniform(start, bit, b, 8, 1);
    pcTx.send(c);
    return c.end;
  }

  HostPc pc;
  std::vector<Event> log;
};

}  // namespace

TEST(HostPc, RecordsEachByteWithItsTime) {
  HostRig rig;
  Cycles t = 100;
  std::vector<Cycles> ends;
  const std::uint8_t want[] = {0x06, 0x5D, 0x05, 0x00, 0xFF, 0x55};
  for (const std::uint8_t b : want) {
    t = rig.send(b, t);
    ends.push_back(t);
  }
  const auto& got = rig.pc.received();
  ASSERT_EQ(got.size(), 6U);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].value, want[i]);
    EXPECT_EQ(got[i].t, ends[i]);
    ASSERT_TRUE(rig.log[i].is<ev::HostByte>());
    EXPECT_EQ(rig.log[i].as<ev::HostByte>()->byte, want[i]);
    EXPECT_EQ(rig.log[i].t, ends[i]);
  }
  EXPECT_EQ(rig.pc.lineErrors(), 0U);
}

TEST(HostPc, BadCharactersAreLineErrorsNotBytes) {
  struct Case {
    const char* name;
    SerialChar c;
    const char* text;
  };
  SerialChar glitch = SerialChar::uniform(0, HostRig::kPortBit, 0x00, 8, 1);
  // A spike across the centre of the first data bit only.
  glitch.edges().insert(glitch.edges().begin() + 1, {600, true});
  glitch.edges().insert(glitch.edges().begin() + 2, {650, false});
  const Case cases[] = {
      {"stop bit low", SerialChar::uniform(0, HostRig::kPortBit, 0x41, 9, 0), "framing"},
      {"glitch in a data bit", glitch, "not understood"},
      // 5 % slow is beyond what a receiver sampling a sixteenth apart takes.
      {"5 % off rate", SerialChar::uniform(0, HostPc::kBitCycles * 1.05, 0x0F, 8, 1), "not understood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.pcTx.send(c.c);
    EXPECT_TRUE(rig.pc.received().empty());
    EXPECT_EQ(rig.pc.lineErrors(), 1U);
    ASSERT_EQ(rig.log.size(), 1U);
    const auto* error = rig.log[0].as<ev::LineError>();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->text.find(c.text), std::string::npos) << error->text;
  }
}
