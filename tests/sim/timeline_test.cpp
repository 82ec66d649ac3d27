/*
 * Feeds hand-built board events, in time order, to a Timeline and compares the text it prints with
 * the expected lines. Several events can end up on one line: a frame with its answer, an LED's on
 * and off, a row of like edges or polls. Wording and spacing are compared exactly, so a change of
 * format means changing the strings here too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim_events.h"
#include "tw/sim/timeline.h"

namespace tw::sim {
namespace {

using namespace tw::sim::testing;
using board::kAck;
using board::kNack;
using board::ms;

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> run(const std::vector<board::Event>& events, Cycles end) {
  std::ostringstream out;
  Timeline t(out);
  for (const auto& e : events) {
    t.onEvent(e);
  }
  // Must come before the text is read: a frame without an answer or an LED still lit is only
  // settled once the end is known.
  t.onEnd(end);
  return linesOf(out.str());
}

TEST(Timeline, FramesAreShownWithTheirAnswers) {
  // Each answer comes 3 ms after its frame, but the line carries the frame's time. The last frame
  // gets no answer before the end at 1000 ms.
  const auto lines = run(
      {
          frame(ms(100), board::FrameKind::Write, 0xD3, 0x04, {0xFF, 0x03, 0xFE, 0x53, 0x04}),
          answer(ms(103), {kNack}),
          frame(ms(400), board::FrameKind::Read, 0xC6, 1, {0xFF, 0x03, 0xFE, 0xFE, 0x46}),
          answer(ms(403), {kAck, 0xC6, 0x01}),
          frame(ms(500), board::FrameKind::Read, 0xC6, 0, {0xFF, 0x03, 0xFE, 0xFE, 0x46}),
          answer(ms(503), {kNack, 0xC6, 0x01}),
          frame(ms(600), board::FrameKind::Write, 0xC7, 0x30, {0xFF, 0x03, 0xFE, 0x47, 0x30}),
          answer(ms(603), {0x41}),
          frame(ms(700), board::FrameKind::Write, 0x54, 0x06, {0xFF, 0x02, 0x54, 0x06}),
          answer(ms(703), {kAck, 0x15}),
          frame(ms(800), board::FrameKind::Malformed, -1, -1, {0xFF, 0x09}),
          answer(ms(803), {kNack}),
          frame(ms(900), board::FrameKind::Read, 0xC6, 0, {0xFF, 0x03, 0xFE, 0xFE, 0x46}),
      },
      ms(1000));
  // A refused read prints the whole answer, 15 C6 01, in place of a value; 15 is kNack in hex. The
  // malformed frame, built with -1 for register and value, shows only its raw bytes.
  const std::vector<std::string> want = {
      "   0.100000 s  write 0xD3 := 0x04 NACK  [FF 03 FE 53 04]",
      "   0.400000 s  read 0xC6 -> 0x01 ACK  [FF 03 FE FE 46]",
      "   0.500000 s  read 0xC6 NACK (15 C6 01)  [FF 03 FE FE 46]",
      "   0.600000 s  write 0xC7 := 0x30 answered 0x41 (neither ACK nor NACK)  [FF 03 FE 47 30]",
      "   0.700000 s  write 0x54 := 0x06 ACK, then 15 (surplus)  [FF 02 54 06]",
      "   0.800000 s  malformed frame NACK  [FF 09]",
      "   0.900000 s  read 0xC6 (no answer before the end)  [FF 03 FE FE 46]",
  };
  EXPECT_EQ(lines, want);
}

TEST(Timeline, PacketsPulsesEdgesAndHostBytes) {
  std::vector<board::Event> events = {packet(ms(1000), kGreeting), led(ms(1000) + 24, true)};
  // An edge while the LED is lit: its line waits for the pulse's, and the
  // storm after it joins it, as nothing else happened between them.
  events.push_back(edge(ms(1010)));
  // On at 1.000001 s (24 cycles are 1 us) and off at 1.050001 s: one line, dated by the first,
  // with a length of 50.0 ms.
  events.push_back(led(ms(1050) + 24, false));
  for (int k = 0; k < 3; ++k) {
    events.push_back(edge(ms(2000) + ms(1) * static_cast<Cycles>(k)));
  }
  events.push_back(hostByte(ms(3000), 0x06));
  // 4000 cycles, about 167 us, after the first byte, and still on its line.
  events.push_back(hostByte(ms(3000) + 4000, 0x5D));
  events.push_back(packet(ms(4000), {0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00}));
  events.push_back(led(ms(4500), true));
  const std::vector<std::string> want = {
      "   1.000000 s  packet 00 48 45 4C 4C 4F 00  \".HELLO.\"",
      "   1.000001 s  LED pulse 50.0 ms",
      "   1.010000 s  edge on ExIsr  (4 times, the last at 2.002000 s)",
      "   3.000000 s  host PC received 06 5D",
      "   4.000000 s  packet 48 45 4C 4C 4F 00  \"HELLO.\"  (6 bytes)",
      "   4.500000 s  LED on (still lit at the end)",
  };
  EXPECT_EQ(run(events, ms(5000)), want);
}

TEST(Timeline, RepeatedPollsShareALineAndConfigurationIsMarked) {
  std::vector<board::Event> events;
  Cycles t = 0;
  // Eight writes 300 ms apart put the last at 7 x 300 = 2100 ms and leave t at 2400 ms for the
  // first poll.
  for (const auto& [reg, value] : kConfigWrites) {
    events.push_back(frame(t, board::FrameKind::Write, reg, value));
    events.push_back(answer(t + ms(3), {kAck}));
    t += ms(300);
  }
  for (int k = 0; k < 4; ++k) {
    events.push_back(frame(t, board::FrameKind::Read, 0xC6, 0, {0xFF, 0x03, 0xFE, 0xFE, 0x46}));
    events.push_back(answer(t + ms(3), {kAck, 0xC6, 0x00}));
    t += ms(30);
  }
  const auto lines = run(events, t);
  // Eight writes, the configuration mark and one line for the four polls. ASSERT ends the test on
  // a wrong count, before lines[9] could be read out of range.
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[7], "   2.100000 s  write 0x6C := 0x00 ACK  []");
  // Dated by the last write's answer, though only known at the next frame.
  EXPECT_EQ(lines[8], "   2.103000 s  configuration done: all 8 writes acknowledged");
  EXPECT_EQ(lines[9],
            "   2.400000 s  read 0xC6 -> 0x00 ACK  [FF 03 FE FE 46]  (4 times, the last at 2.490000 s)");
}

TEST(Timeline, HaltsLineErrorsAndStrayAccessesAreShown) {
  const board::Event halted = halt(ms(5000), board::HaltKind::Hang,
                                   "polling register 0x40011094 (reads 0x00000001) with no change", 0);
  const board::Event err = lineError(ms(10), "Rx_1: noise");
  const board::Event unnamed = strayAccess(ms(20), "digital blocks", 0x40010085U, 8, false, 0);
  const board::Event refused =
      strayAccess(ms(30), "system control space", 0xE000E300U, 32, true, 0x1000, "CYREG_NVIC_ACTIVE0");
  // The access without a register name ends in "no register there"; the named one says what was
  // refused and pads its value, 0x1000, to eight digits.
  const std::vector<std::string> want = {
      "   0.010000 s  line error: Rx_1: noise",
      "   0.020000 s  STRAY ACCESS: read (8 bits) of 0x40010085 in digital blocks: no register there",
      "   0.030000 s  STRAY ACCESS: write of 0x00001000 (32 bits) to 0xE000E300 in system control space: "
      "CYREG_NVIC_ACTIVE0 takes no writes",
      "   5.000000 s  HALT (hang): polling register 0x40011094 (reads 0x00000001) with no change",
  };
  EXPECT_EQ(run({err, unnamed, refused, halted}, ms(5000)), want);
}

}  // namespace
}  // namespace tw::sim
