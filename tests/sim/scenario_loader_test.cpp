/*
 * Tests the scenario loader, which turns YAML text into a Scenario or refuses it with an error.
 * Accepted text goes through parseScenario, and the repeating packets and edges it describes are
 * then unrolled by expandPackets and expandEdges into arrivals and edges with exact times. Refused
 * text sits in tables whose rows give the YAML, the line and column to blame and a piece of the
 * message, so editing a row's text usually means recounting its position. Expectations that
 * contradict each other are refused while loading, while those that only a working firmware would
 * rule out must still load. The tests share no state, and each builds its own input.
 */
#include <gtest/gtest.h>

#include <string>

#include "refused_scenario.h"
#include "scratch_dir.h"
#include "tw/sim/duration.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

using ::tw::testing::expectRefused;
using ::tw::testing::RefusedCase;

using board::ms;
using board::us;

// One document sets the keys and the checks below follow it from top to bottom, so a new key needs
// both a line in the YAML and a check. Values are compared after conversion: 1.5s becomes ms(1500)
// and 0x2A becomes 42.
TEST(ScenarioLoader, MapsEveryKeyOntoTheRun) {
  const Scenario s = parseScenario(R"(
name: all keys
description: text
duration: 1.5s
seed: 0x2A
hang_after: 2s
board: {pll_lock_delay: 1ms, pll_never_locks: true, pll_lock_flicker: true, resume_breakpoints: true}
module:
  answer_delay: 3ms
  packet_delay: 450ms
  cmd_pin_reaction: 40us
  baud: 19200
  sample_window: 0.25
  registers: {0x5D: 5, 0xC6: 0x80}
faults:
  refusals: [{reg: 0xD3, count: 2, from: 1s}, {reg: any, count: always}]
  answer_bytes: [{byte: 0x41}]
  extra_answer_bytes: [{reg: 0x54, bytes: [1, 2]}]
  missing_answer_bytes: [{drop: 3}]
  extra_packet_bytes: [{count: 2, bytes: [9]}]
  missing_packet_bytes: [{from: 2s, drop: 7}]
  unsolicited: [{at: 1s, text: "ab"}, {at: 1s, bytes: [0xFF]}]
  line_faults: [{at: 0.5, kind: noise, byte: 0x33}, {at: 0.6}]
packets:
  - {at: 1s, text: "xHELLOx"}
  - {at: 2s, bytes: [0, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0xFF], every: 100ms, count: 3}
edges:
  - {at: 3s}
  - {at: 4s, width: 1ms, every: 2ms, count: 5}
expect:
  led_pulses: packets
  packets: {min: 2, max: 4}
  configured_by: never
  host_bytes: [6, 0x15]
  halt: hang
  led_pulse_length: {min: 50ms, max: 51ms}
  stray_accesses: {max: 2}
  module_registers: {0x6E: 0x55, 198: 1}
)",
                                   "all.yaml");
  // The source is the second argument of parseScenario, kept as given. The text itself comes from
  // memory, so no file of this name has to exist.
  EXPECT_EQ(s.source, "all.yaml");
  EXPECT_EQ(s.name, "all keys");
  EXPECT_EQ(s.duration, ms(1500));
  EXPECT_EQ(s.seed, 42U);
  EXPECT_EQ(s.hangAfter, ms(2000));
  EXPECT_EQ(s.peripherals.pllLockDelay, ms(1));
  EXPECT_TRUE(s.peripherals.pllNeverLocks);
  EXPECT_TRUE(s.peripherals.pllLockFlicker);
  // The keys of the board mapping do not all land in one place: the pll_ keys go to peripherals,
  // while resume_breakpoints is a member of the scenario itself.
  EXPECT_TRUE(s.resumeBreakpoints);
  const board::ModuleConfig& m = s.module;
  EXPECT_EQ(m.answerDelay, ms(3));
  EXPECT_EQ(m.packetDelay, ms(450));
  EXPECT_EQ(m.cmdPinReaction, us(40));
  // The baud rate is stored as cycles per bit: 1250 cycles at 19200 baud make 24,000,000 cycles
  // per second. It is a floating-point value because other rates need not divide evenly.
  EXPECT_DOUBLE_EQ(m.bitCycles, 1250.0);
  EXPECT_DOUBLE_EQ(m.sampleWindow, 0.25);
  EXPECT_EQ(m.registers.at(0x5D), 5);
  EXPECT_EQ(m.registers.at(0xC6), 0x80);
  // The faults mapping of the YAML ends up in the module's configuration, next to its timing. The
  // size is asserted, not just expected, because the indexing below would read past the end of a
  // shorter vector.
  ASSERT_EQ(m.refusals.size(), 2U);
  EXPECT_EQ(m.refusals[0].reg, 0xD3);
  EXPECT_EQ(m.refusals[0].picks.count, 2U);
  EXPECT_EQ(m.refusals[0].from, ms(1000));
  // The word any is stored as register -1, which no byte-sized register number can equal.
  EXPECT_EQ(m.refusals[1].reg, -1);
  // The word always becomes a very large count rather than a separate flag, so the check asks only
  // for more than a million.
  EXPECT_GT(m.refusals[1].picks.count, 1'000'000U);
  ASSERT_EQ(m.answerBytes.size(), 1U);
  EXPECT_EQ(m.answerBytes[0].byte, 0x41);
  // Leaving out reg means the same as writing any: both give -1.
  EXPECT_EQ(m.answerBytes[0].reg, -1);
  // Using at(0) makes an empty list throw and fail the test, so these single-entry lists need no
  // size check first.
  EXPECT_EQ(m.extraAnswerBytes.at(0).bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(m.missingAnswerBytes.at(0).drop, 3U);
  EXPECT_EQ(m.extraPacketBytes.at(0).picks.count, 2U);
  EXPECT_EQ(m.missingPacketBytes.at(0).drop, 7U);
  EXPECT_EQ(m.missingPacketBytes.at(0).from, ms(2000));
  // Both entries are due at 1s. Equal times are accepted, and the entries keep the order of the
  // YAML, whether they were given as text or as bytes.
  ASSERT_EQ(m.unsolicited.size(), 2U);
  EXPECT_EQ(m.unsolicited[0].bytes, (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(m.unsolicited[1].bytes, (std::vector<std::uint8_t>{0xFF}));
  ASSERT_EQ(m.lineFaults.size(), 2U);
  EXPECT_EQ(m.lineFaults[0].kind, board::LineFaultKind::Noise);
  // A time without a unit is in seconds, so 0.5 becomes 500 ms.
  EXPECT_EQ(m.lineFaults[0].at, ms(500));
  EXPECT_EQ(m.lineFaults[0].byte, 0x33);
  // The second fault names no kind, and framing is the default.
  EXPECT_EQ(m.lineFaults[1].kind, board::LineFaultKind::Framing);

  // The scenario keeps the packets as written, with their repetition; only expandPackets lists
  // each arrival. The count includes the first one, so one single packet and one with count 3 give
  // 4 arrivals.
  const auto arrivals = expandPackets(s.packets);
  ASSERT_EQ(arrivals.size(), 4U);
  EXPECT_EQ(arrivals[0].bytes, (std::vector<std::uint8_t>{'x', 'H', 'E', 'L', 'L', 'O', 'x'}));
  // The third of the repeated packets comes two intervals after the first: 2000 ms + 2 * 100 ms =
  // 2200 ms.
  EXPECT_EQ(arrivals[3].at, ms(2200));
  EXPECT_EQ(arrivals[3].bytes.back(), 0xFF);
  // The seed passed here does not matter, because neither entry has jitter. One edge plus a storm
  // of 5 makes 6.
  const auto edges = expandEdges(s.edges, 1);
  ASSERT_EQ(edges.size(), 6U);
  // Each edge is a pair of start time and width. This one gives no width and gets the default of
  // 10 us.
  EXPECT_EQ(edges[0], std::make_pair(ms(3000), us(10)));
  // The last edge of the storm starts four intervals after the first: 4000 ms + 4 * 2 ms = 4008
  // ms.
  EXPECT_EQ(edges[5], std::make_pair(ms(4008), ms(1)));

  // Expectations are a list in the order of the YAML keys, which is why the checks below can go by
  // index.
  ASSERT_EQ(s.expect.size(), 8U);
  EXPECT_EQ(s.expect[0].kind, ExpectKind::LedPulses);
  EXPECT_EQ(s.expect[0].pulses, PulseRule::Packets);
  EXPECT_EQ(s.expect[1].count.min, 2U);
  EXPECT_EQ(s.expect[1].count.max, 4U);
  EXPECT_EQ(s.expect[2].kind, ExpectKind::ConfiguredBy);
  // The word never is stored as a configured_by expectation without a time, so an empty time here
  // carries a meaning and is not a missing value.
  EXPECT_FALSE(s.expect[2].time.has_value());
  EXPECT_EQ(s.expect[3].bytes, (std::vector<std::uint8_t>{6, 0x15}));
  EXPECT_EQ(s.expect[4].halt, HaltExpect::Hang);
  EXPECT_EQ(s.expect[5].minLength, ms(50));
  EXPECT_EQ(s.expect[5].maxLength, ms(51));
  EXPECT_EQ(s.expect[6].kind, ExpectKind::StrayAccesses);
  // A bound that is not given stays empty instead of becoming 0 or some largest number.
  EXPECT_FALSE(s.expect[6].count.min.has_value());
  EXPECT_EQ(s.expect[6].count.max, 2U);
  EXPECT_EQ(s.expect[7].kind, ExpectKind::ModuleRegisters);
  // Register keys may be decimal or hexadecimal: 198 in the YAML is 0xC6 here.
  EXPECT_EQ(s.expect[7].registers,
            (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0x6E, 0x55}, {0xC6, 0x01}}));
}

// The model's settings are compared with a default-constructed ModuleConfig, so changing a default
// there needs no change here. The seed is checked against a literal 1, so a new default seed does.
TEST(ScenarioLoader, LeavesUnsetValuesAtTheModelsDefaults) {
  const Scenario s = parseScenario("duration: 1s\n", "d.yaml");
  const board::ModuleConfig defaults;
  EXPECT_EQ(s.module.answerDelay, defaults.answerDelay);
  EXPECT_EQ(s.module.packetDelay, defaults.packetDelay);
  EXPECT_DOUBLE_EQ(s.module.bitCycles, defaults.bitCycles);
  EXPECT_EQ(s.seed, 1U);
  EXPECT_FALSE(s.hangAfter.has_value());
  EXPECT_FALSE(s.peripherals.pllNeverLocks);
  EXPECT_FALSE(s.resumeBreakpoints);
  EXPECT_TRUE(s.expect.empty());
}

// The built-in text goes through the same parser as a user's file. It must also have packets,
// expectations and a duration, since a scenario without them could load and yet exercise or check
// little.
TEST(ScenarioLoader, BuiltInScenarioLoads) {
  const Scenario s = parseScenario(defaultScenarioText(), kDefaultScenarioSource);
  EXPECT_FALSE(s.packets.empty());
  EXPECT_FALSE(s.expect.empty());
  EXPECT_TRUE(s.duration.has_value());
}

// `depth` lists, each the only item of the one above it.
std::string nestedLists(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += std::string(static_cast<std::size_t>(i), ' ') + "-\n";
  }
  return out;
}

TEST(ScenarioLoader, ReportsBadInputWithFileLineAndColumn) {
  // Each row holds a label, the YAML, the line and column counted from 1, and a part of the
  // message. An unknown key is blamed at the key, a bad value at the value, and a missing 'at' at
  // the start of its mapping. Several edge rows rest on the default width of 10 us: a storm every
  // 5us is too fast for it, and a jitter of 5ms plus the width gives the 5.01 ms in the message.
  const RefusedCase cases[] = {
      {"unknown key", "duration: 2s\ncolour: red\n", 2, 1, "unknown key 'colour'"},
      {"unknown nested key", "module:\n  answer_delay: 1ms\n  answer_dealy: 2ms\n", 3, 3,
       "unknown key 'answer_dealy' in module"},
      {"wrong type", "duration: [1, 2]\n", 1, 11, "'duration' must be a time"},
      {"quoted number", "seed: \"12\"\n", 1, 7, "'seed' must be an integer"},
      {"not a mapping", "faults: [1]\n", 1, 9, "faults must be a mapping"},
      {"six-byte packet", "packets:\n  - at: 1s\n    bytes: [1, 2, 3, 4, 5, 6]\n", 3, 12,
       "a packet has 7 bytes, this one has 6"},
      {"short text", "packets:\n  - {at: 1s, text: \"HELLO\"}\n", 2, 20, "has 7 characters, this one has 5"},
      {"byte out of range", "packets:\n  - {at: 1s, bytes: [1, 2, 3, 256, 5, 6, 7]}\n", 2, 31,
       "from 0 to 255, got 256"},
      {"times out of order", "packets:\n  - {at: 2s, text: \"xHELLOx\"}\n  - {at: 1s, text: \"xHELLOx\"}\n",
       3, 10, "comes before the one above it"},
      {"edges out of order", "edges:\n  - at: 5s\n  - at: 4.5s\n", 3, 9, "comes before the one above it"},
      {"bad duration text", "duration: 12 parsecs\n", 1, 11, "unknown unit 'parsecs'"},
      {"bad time deep down", "faults:\n  refusals:\n    - {reg: 0xD3, from: soon}\n", 3, 25, "'from'"},
      {"packet without at", "packets:\n  - {text: \"xHELLOx\"}\n", 2, 5, "a packet needs 'at'"},
      {"packet with both", "packets:\n  - {at: 1s, text: \"xHELLOx\", bytes: [1]}\n", 2, 5, "either 'bytes'"},
      {"every without count", "edges:\n  - {at: 1s, every: 1ms}\n", 2, 5, "'every' and 'count' go together"},
      {"storm faster than width", "edges:\n  - {at: 1s, every: 5us, count: 3}\n", 2, 21,
       "longer than the edge's width"},
      {"jitter that reorders a storm", "edges:\n  - {at: 1s, every: 5ms, count: 3, jitter: 5ms}\n", 2, 44,
       "'jitter' and 'width' together (5.01 ms) must be shorter than 'every' (5 ms)"},
      {"jitter past a year", "edges:\n  - {at: 8759h, jitter: 2h}\n", 2, 5, "an edge would end after a year"},
      {"duplicate key", "duration: 1s\nduration: 2s\n", 2, 1, "'duration' given twice"},
      {"unknown expectation", "expect:\n  led_blinks: 3\n", 2, 3, "unknown key 'led_blinks' in expect"},
      {"bad led_pulses", "expect:\n  led_pulses: lots\n", 2, 15, "'led_pulses' must be a number"},
      {"bad halt kind", "expect:\n  halt: crash\n", 2, 9, "'halt' must be hang"},
      {"bool as text", "board:\n  pll_never_locks: \"yes\"\n", 2, 20, "must be true or false"},
      {"range upside down", "expect:\n  packets: {min: 5, max: 2}\n", 2, 12, "min is above max"},
      {"register outside the module's map", "expect:\n  module_registers: {0x12: 0}\n", 2, 22,
       "the module's register map names no register 0x12 (it names 0x4B, 0x4F"},
      {"register given twice", "expect:\n  module_registers: {0x6E: 0, 110: 1}\n", 2, 31,
       "register 0x6E given twice"},
      {"register value not a byte", "expect:\n  module_registers: {0x6E: 0x100}\n", 2, 28,
       "'register value' must be an integer from 0 to 255"},
      {"registers not a mapping", "expect:\n  module_registers: [0x6E]\n", 2, 21,
       "'module_registers' must be a mapping of register: value"},
      {"bad line fault kind", "faults:\n  line_faults: [{at: 1s, kind: static}]\n", 2, 32,
       "framing or noise"},
      {"missing value", "duration:\n", 1, 1, "'duration' must be a time"},
      // A year of repetitions would wrap round 64 bits and land at the start.
      {"repetitions that wrap", "packets:\n  - {at: 1s, text: \"xHELLOx\", every: 8760h, count: 2000000}\n",
       2, 52, "a packet: its last repetition would come after a year"},
      {"repetitions past a year", "packets:\n  - {at: 1s, text: \"xHELLOx\", every: 8760h, count: 2}\n", 2,
       52, "a packet: its last repetition would come after a year, the latest simulated time"},
      {"edge storm past a year", "edges:\n  - {at: 8759h, every: 1s, count: 3601}\n", 2, 35,
       "an edge: its last repetition would end after a year"},
      {"edge falling after a year", "edges:\n  - {at: 8760h}\n", 2, 5, "an edge would end after a year"},
      {"empty scenario", "", 1, 1, "the scenario is empty"},
      {"yaml syntax", "packets: [1, 2\nexpect: {}\n", 2, 7, "end of sequence flow not found"},
      {"nested past the parser's depth", nestedLists(600), 500, 501,
       "lists and mappings nested too deeply (the YAML parser stops at 500 levels)"},
  };
  for (const RefusedCase& c : cases) {
    expectRefused(c);
  }
}

// Expectations that no run can meet together, whatever the firmware does,
// are refused at the later of their keys.
TEST(ScenarioLoader, RefusesExpectationsNoRunCanMeetTogether) {
  const std::string onePacket = "packets:\n  - {at: 1s, text: \"xHELLOx\"}\n";
  // A conflict compares the least one expectation demands with the most another allows, a plain
  // number being both. Limits can also fail only in sum: 3 reads and 8 writes need 11 frames, more
  // than the 10 allowed, though each alone would fit. Rows that swap two keys show that the blame
  // moves to whichever comes later.
  const RefusedCase cases[] = {
      {"writes above frames", "expect:\n  frames: 0\n  writes: 8\n", 3, 3,
       "'writes' (at least 8) and 'frames' (at most 0) cannot both hold: every write is a frame"},
      {"the same the other way round", "expect:\n  writes: 8\n  frames: 0\n", 3, 3, "every write is a frame"},
      {"reads above frames, as ranges", "expect:\n  reads: {min: 5}\n  frames: {max: 4}\n", 3, 3,
       "every read is a frame"},
      {"refusals above frames", "expect:\n  refusals: 3\n  frames: {min: 1, max: 2}\n", 3, 3,
       "every refusal is a frame's"},
      {"reads and writes together above frames", "expect:\n  reads: 3\n  frames: 10\n  writes: 8\n", 4, 3,
       "'reads' (at least 3) and 'writes' (at least 8) need more frames than 'frames' allows (at most 10)"},
      {"packets above writes",
       "packets:\n  - {at: 1s, text: \"xHELLOx\", every: 1s, count: 5}\nexpect:\n  packets: 3\n  writes: "
       "{max: 2}\n",
       5, 3, "every delivery follows a write of 0xC7"},
      {"configured with fewer than 8 writes", "expect:\n  writes: 7\n  configured_by: 3s\n", 3, 3,
       "'configured_by' needs the 8 configuration writes, and 'writes' allows at most 7"},
      {"configured with fewer than 8 frames", "expect:\n  configured_by: 3s\n  frames: {max: 5}\n", 3, 3,
       "and 'frames' allows at most 5"},
      {"more deliveries than arrivals", onePacket + "expect:\n  packets: 2\n", 4, 3,
       "the scenario has 1 packet arrival, and each is delivered at most once"},
      {"arrivals listed after the expectation", "expect:\n  packets: 1\npackets: []\n", 3, 1,
       "the scenario has 0 packet arrivals"},
      {"a delivery and no packet list", "expect:\n  packets: {min: 1}\n", 2, 3, "0 packet arrivals"},
      {"more edges than the scenario makes", "edges:\n  - {at: 1s}\nexpect:\n  edges: 2\n", 4, 3,
       "'edges' (at least 2) cannot hold: the scenario makes 1 edge"},
      {"a pulse length with no pulse", "expect:\n  led_pulses: 0\n  led_pulse_length: 50ms\n", 3, 3,
       "'led_pulse_length' needs a pulse: 'led_pulses' allows no pulse"},
      {"a pulse length, a pulse per packet and no packet",
       "expect:\n  led_pulse_length: 50ms\n  led_pulses: packets\n  packets: 0\n", 4, 3,
       "a pulse only for a delivery, and 'packets' allows none"},
      {"a pulse length, a pulse per greeting and none arriving",
       "packets:\n  - {at: 1s, text: \"xhellox\"}\nexpect:\n  led_pulses: greetings\n  led_pulse_length: "
       "50ms\n",
       5, 3, "a pulse only for a greeting, and no packet that arrives is one"},
      {"a packet waiting and none arriving", "expect:\n  module_registers: {0xC6: 0x01}\n", 2, 3,
       "bit 0 of 0xC6 is set only while a packet waits"},
      {"halt after no_halt", "expect:\n  no_halt: true\n  halt: hang\n", 3, 3, "contradict"},
      {"no_halt after halt", "expect:\n  halt: hang\n  no_halt: true\n", 3, 3, "contradict"},
  };
  for (const RefusedCase& c : cases) {
    expectRefused(c);
  }
}

// What only a working firmware rules out is left to the run: the run is
// there to catch a firmware that does it.
TEST(ScenarioLoader, LeavesToTheRunWhatOnlyTheFirmwareRulesOut) {
  const std::string onePacket = "packets:\n  - {at: 1s, text: \"xHELLOx\"}\n";
  const struct {
    const char* what;
    std::string yaml;
  } cases[] = {
      {"no packet and a pulse per packet", "expect:\n  packets: 0\n  led_pulses: packets\n"},
      {"no packet and a pulse all the same", "expect:\n  packets: 0\n  led_pulses: {min: 1}\n"},
      {"never configured and reading", "expect:\n  configured_by: never\n  reads: {min: 1}\n"},
      {"never configured and a delivery", onePacket + "expect:\n  configured_by: never\n  packets: 1\n"},
      {"never configured and a pulse", "expect:\n  configured_by: never\n  led_pulses: 1\n"},
      {"reads and writes making up the frames", "expect:\n  reads: 3\n  writes: 8\n  frames: 11\n"},
      {"configured with exactly its writes", "expect:\n  configured_by: 3s\n  writes: 8\n  frames: 8\n"},
      {"as many deliveries as arrivals", onePacket + "expect:\n  packets: 1\n  writes: {max: 9}\n"},
      {"a pulse length for a greeting",
       onePacket + "expect:\n  led_pulses: greetings\n  led_pulse_length: 50ms\n"},
      {"a packet waiting with one arriving", onePacket + "expect:\n  module_registers: {0xC6: 0x01}\n"},
      {"as many edges as the scenario makes",
       "edges:\n  - {at: 1s, every: 1ms, count: 3}\nexpect:\n  edges: 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only loading is tested, so the result is discarded. A throw is recorded as a failure and the
    // loop goes on to the next row.
    EXPECT_NO_THROW((void)parseScenario(c.yaml, "ok.yaml"));
  }
}

// Up to a year of simulated time, repetitions land exactly where they belong.
TEST(ScenarioLoader, RepetitionsReachAYearExactly) {
  const Scenario s = parseScenario(
      "packets:\n  - {at: 0s, text: \"xHELLOx\", every: 1h, count: 8761}\n"
      "edges:\n  - {at: 8759h, width: 1ms, every: 1s, count: 3600}\n",
      "year.yaml");
  const auto packets = expandPackets(s.packets);
  // Hourly arrivals from 0h to 8760h inclusive are 8761, so the last falls on kMaxTime itself,
  // which is still allowed.
  ASSERT_EQ(packets.size(), 8761U);
  // Times are counted in bus cycles, so one hour is 3600 times kBusHz.
  EXPECT_EQ(packets[1].at, board::kBusHz * 3600);
  EXPECT_EQ(packets.back().at, kMaxTime);
  const auto edges = expandEdges(s.edges, 1);
  ASSERT_EQ(edges.size(), 3600U);
  // The last edge starts 3599 s after 8759h, one second before the year ends, and is over 1 ms
  // later. With a count of 3601 the last would start at the year's end and finish after it, which
  // the table of bad input expects to be refused.
  EXPECT_EQ(edges.back().first + edges.back().second, kMaxTime - board::kBusHz + ms(1));
}

// Jittered edges come late by at most their jitter, in order, the same for
// one seed and elsewhere for another; edges without jitter stay put.
TEST(ScenarioLoader, JitteredEdgesDependOnTheSeedOnly) {
  // The jitter of 30ms and the default width of 10 us together stay below the 40ms interval, as
  // the loader demands.
  const Scenario s = parseScenario(
      "edges:\n  - {at: 10ms, every: 40ms, count: 50, jitter: 30ms}\n  - {at: 3s, width: 1ms}\n", "j.yaml");
  ASSERT_EQ(s.edges.size(), 2U);
  EXPECT_TRUE(edgesJitter(s.edges));
  const auto one = expandEdges(s.edges, 1);
  ASSERT_EQ(one.size(), 51U);
  EXPECT_EQ(one, expandEdges(s.edges, 1));
  const auto other = expandEdges(s.edges, 2);
  unsigned moved = 0;
  // Only the first 50 edges have jitter; index 50 is the lone edge at 3s. The last planned time of
  // the storm is 10 + 49 * 40 = 1970 ms, so even at its latest it comes before that edge.
  for (std::size_t k = 0; k < 50; ++k) {
    SCOPED_TRACE(k);
    const Cycles planned = ms(10) + k * ms(40);
    EXPECT_GE(one[k].first, planned);
    EXPECT_LE(one[k].first, planned + ms(30));
    // Each edge must be over before the next one's planned time. As no edge comes early, this also
    // proves that they neither overlap nor change order.
    EXPECT_LT(one[k].first + one[k].second, planned + ms(40));
    moved += one[k].first != other[k].first ? 1U : 0U;
  }
  // Two seeds may by chance put an edge at the same time, so a few of the 50 are allowed to agree.
  EXPECT_GT(moved, 45U);
  EXPECT_EQ(one.back(), std::make_pair(ms(3000), ms(1)));
  EXPECT_EQ(other.back(), one.back());
  EXPECT_FALSE(edgesJitter(parseScenario("edges:\n  - {at: 1s}\n", "k.yaml").edges));
}

TEST(ScenarioLoader, UnreadableOrOversizedFileIsAnErrorNamingIt) {
  // The directory comes before the table because the table's initialisers write the two size cases
  // into it.
  const testing::ScratchDir dir;
  const struct {
    const char* what;
    std::string path;
    // Only the beginning of the expected message, so a row stays valid if more text follows it.
    std::string message;
  } cases[] = {
      {"missing", "no/such/scenario.yaml", "cannot read the scenario file: No such file or directory"},
      {"directory", dir.path().string(), "cannot read the scenario file: it is a directory"},
      // Blank up to the limit: read, and found empty.
      {"at the limit", dir.write("full.yaml", std::string(kMaxScenarioBytes, ' ')), "the scenario is empty"},
      {"one byte over", dir.write("over.yaml", std::string(kMaxScenarioBytes + 1, ' ')),
       "cannot read the scenario file: it is larger than 1 MiB, the most a scenario may be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)loadScenarioFile(c.path);
      // Reached only if loading did not throw. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_EQ(e.file(), c.path);
      // Searching backwards from position 0 can match only at the start, which makes this a test
      // for a prefix; on a mismatch the whole error text is printed.
      EXPECT_EQ(e.message().rfind(c.message, 0), 0U) << e.what();
    }
  }
}

}  // namespace
}  // namespace tw::sim
