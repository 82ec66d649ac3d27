/*
 * Feeds hand-made board events to a Recorder, with no board or firmware running, and checks the
 * statistics it derives from them. Events go in through onEvent in time order, finish then settles
 * what is still open using the run's result, and stats gives the figures. Much of what is checked
 * depends on the next frame: it closes the one before, whether that is a configuration write, an
 * unanswered frame or a delivery's cycle. The last tests check the helpers that recognise a
 * greeting and word the unperformed writes.
 */
#include <gtest/gtest.h>

#include "sim_events.h"
#include "tw/sim/expectations.h"
#include "tw/sim/stats.h"

namespace tw::sim {
namespace {

using namespace tw::sim::testing;
using board::kAck;
using board::kNack;
using board::ms;

// Feeds the eight configuration writes, each acknowledged, 300 ms apart;
// returns the time after them.
Cycles configure(Recorder& r, Cycles t = 0) {
  // The eight writes start at t, t + 300 ms and so on to t + 2100 ms, so the returned time is t +
  // 2400 ms, when the next frame would be due.
  for (const auto& [reg, value] : kConfigWrites) {
    r.onEvent(write(t, reg, value));
    r.onEvent(answer(t + ms(3), {kAck}));
    t += ms(300);
  }
  return t;
}

TEST(Recorder, ConfigurationEndsWhenTheFirmwareMovesOnFromTheLastPair) {
  Recorder r;
  const Cycles t = configure(r);
  // All eight have their ACK, but the last pair stays open until a different frame shows that it
  // is not being tried again.
  EXPECT_EQ(r.stats().configWritesDone, 7U);
  EXPECT_FALSE(r.stats().configuredAt.has_value());
  r.onEvent(read(t, 0xC6));
  EXPECT_EQ(r.stats().configWritesDone, 8U);
  // Dated by the answer to the last attempt at the last pair.
  EXPECT_EQ(r.stats().configuredAt, t - ms(300) + ms(3));
}

TEST(Recorder, ConfigurationEndingWithTheRunCountsOnlyWithAnAck) {
  Recorder acked;
  configure(acked);
  // No frame follows the last pair here, so finish has to decide from the answer alone.
  acked.finish({});
  EXPECT_TRUE(acked.stats().configuredAt.has_value());

  Recorder refused;
  // The same sequence as configure, except that the last pair gets a NACK.
  for (std::size_t k = 0; k < kConfigWrites.size(); ++k) {
    refused.onEvent(write(ms(300) * k, kConfigWrites.at(k).first, kConfigWrites.at(k).second));
    refused.onEvent(answer(ms(300) * k + ms(3), {k + 1 == kConfigWrites.size() ? kNack : kAck}));
  }
  refused.finish({});
  EXPECT_FALSE(refused.stats().configuredAt.has_value());
  EXPECT_EQ(refused.stats().refusals, 1U);
}

TEST(Recorder, ConfigurationOutOfOrderNeverCompletes) {
  Recorder r;
  // Pair 1 skipped: the firmware would be wrong, so no progress past pair 0.
  r.onEvent(write(0, 0x59, 0x00));
  r.onEvent(answer(ms(3), {kAck}));
  r.onEvent(write(ms(300), 0x6E, 0x00));
  r.onEvent(answer(ms(303), {kAck}));
  r.onEvent(read(ms(600), 0xC6));
  r.finish({});
  // Not even pair 0 counts, although it had its ACK: the frame after it was not the next pair.
  EXPECT_EQ(r.stats().configWritesDone, 0U);
  EXPECT_FALSE(r.stats().configuredAt.has_value());
}

TEST(Recorder, CountsRefusalsOddBytesAndSilence) {
  Recorder r;
  r.onEvent(write(0, 0x59, 0));
  r.onEvent(answer(ms(3), {kNack}));
  r.onEvent(write(ms(300), 0x59, 0));
  r.onEvent(answer(ms(303), {0x41}));
  r.onEvent(write(ms(600), 0x59, 0));  // no answer before the next frame
  r.onEvent(write(ms(900), 0x59, 0));
  r.onEvent(answer(ms(903), {kAck, 0x15}));
  r.onEvent(frame(ms(1200), board::FrameKind::Malformed, -1, -1, {0xFF, 0x09}));
  r.onEvent(answer(ms(1203), {kNack}));
  r.onEvent(read(ms(1500), 0xC6));  // still open when the run ends: not counted
  r.finish({});
  const RunStats& s = r.stats();
  // Four writes, one read and one malformed frame. The read left open still counts as a frame and
  // as a read, just not as a refusal.
  EXPECT_EQ(s.frames, 6U);
  EXPECT_EQ(s.writes, 4U);
  EXPECT_EQ(s.reads, 1U);
  EXPECT_EQ(s.malformed, 1U);
  EXPECT_EQ(s.refusals, 4U);
}

TEST(Recorder, TiesPulsesToTheDeliveryOfTheirCycle) {
  Recorder r;
  r.onEvent(packet(ms(100), kGreeting));
  r.onEvent(led(ms(101), true));
  r.onEvent(led(ms(151), false));
  r.onEvent(read(ms(160), 0xC6));
  r.onEvent(packet(ms(500), kLowerCase));
  r.onEvent(read(ms(560), 0xC6));
  r.onEvent(led(ms(600), true));  // no delivery in this cycle
  r.onEvent(led(ms(650), false));
  r.onEvent(packet(ms(900), kGreeting));  // the run ends in its cycle
  r.finish({});
  const RunStats& s = r.stats();
  // The read at 160 ms closes the first cycle with one pulse, and the read at 560 ms closes the
  // second with none. The pulse that starts at 600 ms comes after that read and is therefore
  // stray.
  ASSERT_EQ(s.deliveries.size(), 3U);
  EXPECT_TRUE(s.deliveries[0].greeting);
  EXPECT_EQ(s.deliveries[0].pulses, 1U);
  EXPECT_TRUE(s.deliveries[0].settled);
  EXPECT_FALSE(s.deliveries[1].greeting);
  EXPECT_EQ(s.deliveries[1].pulses, 0U);
  EXPECT_FALSE(s.deliveries[2].settled);
  EXPECT_EQ(s.strayPulses, 1U);
  // The total includes the stray pulse, and so do the lengths: 151 - 101 and 650 - 600 are both 50
  // ms.
  EXPECT_EQ(s.ledPulses, 2U);
  EXPECT_EQ(s.pulseLengths, (std::vector<Cycles>{ms(50), ms(50)}));
}

// One record per stray-access event; the run's result adds the repeats, and
// a result without records (the live timeline's) leaves them as they are.
TEST(Recorder, KeepsEachStrayAccessWithItsRepeatsFromTheResult) {
  const board::Event first = strayAccess(ms(5), "digital blocks", 0x40010085U, 8, false, 0);
  const board::Event second = strayAccess(ms(7), "PLL", 0x40004204U, 8, true, 1, "CYREG_FASTCLK_PLL_SR");
  Recorder live;
  live.onEvent(first);
  live.onEvent(second);
  live.finish({});
  ASSERT_EQ(live.stats().strays.size(), 2U);
  EXPECT_EQ(live.stats().strays[0].count, 1U);
  EXPECT_EQ(live.stats().strays[1].first.device, "PLL");

  Recorder r;
  r.onEvent(first);
  r.onEvent(second);
  board::RunResult result;
  // Same accesses in the same order as the events, now with totals: 40 repeats, the last at 9 ms,
  // replace the count of 1 that the event alone gives.
  result.strays = {board::StrayRecord{ms(5), *first.as<board::ev::StrayAccess>(), 40, ms(9)},
                   board::StrayRecord{ms(7), *second.as<board::ev::StrayAccess>(), 1, ms(7)}};
  result.straysElsewhere = 3;
  r.finish(result);
  const RunStats& s = r.stats();
  ASSERT_EQ(s.strays.size(), 2U);
  EXPECT_EQ(s.strays[0].count, 40U);
  EXPECT_EQ(s.strays[0].lastT, ms(9));
  EXPECT_EQ(s.strays[1].count, 1U);
  EXPECT_EQ(s.straysElsewhere, 3U);
  EXPECT_EQ(describeStray(s.strays[0]),
            "at 0.005000 s: read (8 bits) of 0x40010085 in digital blocks: no register there  (40 times, the "
            "last at "
            "0.009000 s)");
}

TEST(Recorder, GreetingNeedsHelloAtOffsetsOneToFive) {
  EXPECT_TRUE(isGreeting({'x', 'H', 'E', 'L', 'L', 'O', 'x'}));
  // Six bytes are the shortest greeting: one byte of any value, then the word. The five-byte case
  // below lacks the final letter.
  EXPECT_TRUE(isGreeting({0xFF, 'H', 'E', 'L', 'L', 'O'}));
  EXPECT_FALSE(isGreeting({'H', 'E', 'L', 'L', 'O', 'x', 'x'}));
  EXPECT_FALSE(isGreeting({'x', 'h', 'e', 'l', 'l', 'o', 'x'}));
  EXPECT_FALSE(isGreeting({'x', 'H', 'E', 'L', 'L'}));
}

TEST(Recorder, WritesNotCarriedOutAreNamedInOrder) {
  const struct {
    std::vector<std::uint8_t> regs;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0x6E}, "the module did not carry out the write of 0x6E"},
      {{0x6E, 0xD3}, "the module did not carry out the writes of 0x6E and 0xD3"},
      {{0x54, 0x6E, 0x81}, "the module did not carry out the writes of 0x54, 0x6E and 0x81"},
  };
  // The wording depends on the number of registers: none gives an empty text, one the singular,
  // two are joined by "and", and more take commas before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(notCarriedOutText(c.regs), c.text);
  }
}

}  // namespace
}  // namespace tw::sim
