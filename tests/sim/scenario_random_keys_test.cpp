// The scenario keys of the module's random side: time ranges, the bit rate
// error, and rates in place of counts.
#include <gtest/gtest.h>

#include <string>

#include "refused_scenario.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

using ::tw::testing::expectRefused;
using ::tw::testing::RefusedCase;

using board::ms;
using board::us;

// One module parse covers each key in its accepted forms. A time can be a list of two or a single
// value, and a fault can carry a count, a rate or a time.
TEST(ScenarioRandomKeys, RangesRatesAndTheBaudError) {
  const Scenario s = parseScenario(R"(
module:
  answer_delay: [2ms, 180ms]
  packet_delay: [350ms, 350ms]
  cmd_pin_reaction: 40us
  baud: 19200
  baud_error: [-1.5%, +1.25%]
faults:
  refusals: [{reg: any, rate: 0.05}, {reg: 0xD3, count: 2}]
  answer_bytes: [{reg: 0x4F, rate: 1, byte: 0x41}]
  extra_answer_bytes: [{rate: 0.5, from: 2s, bytes: [1]}]
  missing_answer_bytes: [{reg: 0xC6, rate: 0, drop: 3}]
  extra_packet_bytes: [{rate: 0.25, bytes: [9]}]
  missing_packet_bytes: [{rate: 0.125, from: 1s, drop: 7}]
  line_faults:
    - {at: 1s, kind: noise}
    - {rate: 0.001, kind: noise}
    - {rate: 0.5, from: 1s}
    - {at: 2s}
)",
                                   "random.yaml");
  const board::ModuleConfig& m = s.module;
  EXPECT_EQ(m.answerDelay.min, ms(2));
  EXPECT_EQ(m.answerDelay.max, ms(180));
  // A list with equal ends is accepted and counts as fixed, the same as a single time.
  EXPECT_TRUE(m.packetDelay.fixed());
  EXPECT_EQ(m.packetDelay.min, ms(350));
  EXPECT_EQ(m.cmdPinReaction, board::TimeRange(us(40)));
  // The module holds the bit length in cycles, not the baud rate: 1250 cycles a bit times 19200
  // bits a second is 24,000,000 cycles a second.
  EXPECT_DOUBLE_EQ(m.bitCycles, 1250.0);
  // Percentages are stored as fractions, so -1.5% becomes -0.015, and an explicit plus sign is
  // allowed.
  EXPECT_DOUBLE_EQ(m.baudError.min, -0.015);
  EXPECT_DOUBLE_EQ(m.baudError.max, 0.0125);

  ASSERT_EQ(m.refusals.size(), 2U);
  // The word any is kept as register -1, which no one-byte register number can equal.
  EXPECT_EQ(m.refusals[0].reg, -1);
  EXPECT_EQ(m.refusals[0].picks.rate, 0.05);
  // An entry with a count leaves the rate empty rather than zero, so the two ways of picking stay
  // distinguishable.
  EXPECT_FALSE(m.refusals[1].picks.rate.has_value());
  EXPECT_EQ(m.refusals[1].picks.count, 2U);
  EXPECT_EQ(m.answerBytes.at(0).picks.rate, 1.0);
  EXPECT_EQ(m.answerBytes.at(0).byte, 0x41);
  EXPECT_EQ(m.extraAnswerBytes.at(0).picks.rate, 0.5);
  EXPECT_EQ(m.extraAnswerBytes.at(0).from, ms(2000));
  // Zero is a valid rate and must stay a set value; an empty optional would not compare equal to
  // 0.0 here.
  EXPECT_EQ(m.missingAnswerBytes.at(0).picks.rate, 0.0);
  EXPECT_EQ(m.extraPacketBytes.at(0).picks.rate, 0.25);
  EXPECT_EQ(m.missingPacketBytes.at(0).picks.rate, 0.125);
  EXPECT_EQ(m.missingPacketBytes.at(0).from, ms(1000));

  // Faults at a time are in time order among themselves; those with a rate
  // stand apart.
  ASSERT_EQ(m.lineFaults.size(), 2U);
  // The entry written between these two has a rate and goes to the other list, so the 2s fault is
  // at index 1 here.
  EXPECT_EQ(m.lineFaults[0].at, ms(1000));
  EXPECT_EQ(m.lineFaults[0].kind, board::LineFaultKind::Noise);
  EXPECT_EQ(m.lineFaults[1].at, ms(2000));
  ASSERT_EQ(m.randomLineFaults.size(), 2U);
  EXPECT_DOUBLE_EQ(m.randomLineFaults[0].rate, 0.001);
  EXPECT_EQ(m.randomLineFaults[0].kind, board::LineFaultKind::Noise);
  // Without 'from' a rate applies from time zero.
  EXPECT_EQ(m.randomLineFaults[0].from, 0U);
  EXPECT_DOUBLE_EQ(m.randomLineFaults[1].rate, 0.5);
  // This entry names no kind, and framing is the default.
  EXPECT_EQ(m.randomLineFaults[1].kind, board::LineFaultKind::Framing);
  EXPECT_EQ(m.randomLineFaults[1].from, ms(1000));
}

TEST(ScenarioRandomKeys, AFixedBaudErrorIsARangeOfOne) {
  // A single percentage fills both ends, so code that reads the range needs no separate case for a
  // fixed error.
  const Scenario s = parseScenario("module: {baud_error: 1.5%}\n", "fixed.yaml");
  EXPECT_DOUBLE_EQ(s.module.baudError.min, 0.015);
  EXPECT_DOUBLE_EQ(s.module.baudError.max, 0.015);
}

TEST(ScenarioRandomKeys, BadInputIsReportedWithFileLineAndColumn) {
  // Lines and columns count from 1. In the first case the third line has four spaces, the dash at
  // 5 and the brace at 7, which puts the key 'rate' at 28. A wrong value is reported where the
  // value starts, a key that doesn't belong at the key, and a range of the wrong length or order
  // at its bracket. Changing the spacing of an input therefore changes its expected column.
  const RefusedCase cases[] = {
      {"count and rate", "faults:\n  refusals:\n    - {reg: any, count: 2, rate: 0.1}\n", 3, 28,
       "give either 'count' (the next frames) or 'rate'"},
      {"rate above 1", "faults:\n  extra_packet_bytes: [{rate: 1.5}]\n", 2, 31,
       "'rate' must be a number from 0 to 1"},
      {"negative rate", "faults:\n  answer_bytes:\n    - {rate: -0.1}\n", 3, 14,
       "'rate' must be a number from 0 to 1"},
      {"rate as a percentage", "faults:\n  refusals: [{rate: 5%}]\n", 2, 21, "'rate' must be a number"},
      {"line fault with both", "faults:\n  line_faults: [{at: 1s, rate: 0.1}]\n", 2, 26, "either 'at'"},
      {"line fault with neither", "faults:\n  line_faults:\n    - {kind: noise}\n", 3, 7,
       "a line fault needs 'at'"},
      {"from without rate", "faults:\n  line_faults: [{at: 1s, from: 2s}]\n", 2, 26,
       "'from' goes with 'rate'"},
      {"byte with rate", "faults:\n  line_faults: [{rate: 0.1, byte: 0x55}]\n", 2, 29,
       "'byte' goes with 'at'"},
      {"timed line faults out of order",
       "faults:\n  line_faults:\n    - {at: 2s}\n    - {rate: 0.1}\n    - {at: 1s}\n", 5, 12,
       "comes before the one above it"},
      {"range of three", "module:\n  answer_delay: [1ms, 2ms, 3ms]\n", 2, 17, "a range of two times"},
      {"range upside down", "module:\n  packet_delay: [600ms, 350ms]\n", 2, 17,
       "first time of the range is above the second"},
      {"range of words", "module:\n  cmd_pin_reaction: [soon, 1ms]\n", 2, 22, "'cmd_pin_reaction'"},
      {"baud error without %", "module:\n  baud_error: 1.5\n", 2, 15, "a percentage from -20% to 20%"},
      {"baud error too large", "module:\n  baud_error: 25%\n", 2, 15, "a percentage from -20% to 20%"},
      {"baud error range upside down", "module:\n  baud_error: [1%, -1%]\n", 2, 15,
       "first percentage of the range is above the second"},
      {"baud error range with a bad end", "module:\n  baud_error: [-1%, x%]\n", 2, 21, "a percentage"},
  };
  for (const RefusedCase& c : cases) {
    expectRefused(c);
  }
}

}  // namespace
}  // namespace tw::sim
