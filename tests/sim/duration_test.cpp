/*
 * Checks the reading of time texts into clock cycles and the writing of cycles and counts as text.
 * The expected values fix the clock at 24 cycles to the microsecond, or 24'000'000 to the second.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tw/sim/duration.h"

namespace tw::sim {
namespace {

struct DurationCase {
  const char* text;
  Cycles cycles;
};

TEST(Duration, ParsesEveryUnitExactly) {
  // A number without a unit is in seconds, so 7 gives 7 x 24'000'000 = 168'000'000. Parts of a
  // cycle round to the nearest: 0.0625us is 1.5 cycles and gives 2, 0.01us is 0.24 and gives 0.
  const DurationCase cases[] = {
      {"500ms", 12'000'000}, {"12s", 288'000'000}, {"1h", 86'400'000'000}, {"2m", 2'880'000'000},
      {"250us", 6'000},      {"2.5s", 60'000'000}, {"0.1s", 2'400'000},    {"2.412345s", 57'896'280},
      {" 3 ms ", 72'000},    {"7", 168'000'000},   {"0.5", 12'000'000},    {"0", 0},
      {"1.5us", 36},         {"0.0625us", 2},      {"0.01us", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDuration(c.text), c.cycles) << c.text;
  }
}

TEST(Duration, RejectsWhatIsNotATime) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "expected a time"},
      {"fast", "expected a time"},
      {"-1s", "negative"},
      {"12 parsecs", "unknown unit 'parsecs'"},
      {"1.2.3s", "unexpected"},
      {"5 s x", "unexpected"},
      {"100000h", "longer than a year"},
      {"3S", "unknown unit 'S'"},
  };
  for (const auto& [text, why] : cases) {
    try {
      (void)parseDuration(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << text << ": " << e.what();
    }
  }
}

TEST(Duration, FormatsForTimelineAndMessages) {
  // Padded on the left to 11 characters, so times below 10000 s line up in a column.
  EXPECT_EQ(formatTimestamp(57'896'280), "   2.412345");
  EXPECT_EQ(formatTimestamp(86'400'000'000), "3600.000000");
  EXPECT_EQ(formatSeconds(57'896'280), "2.412345");
  EXPECT_EQ(formatDuration(60'000'000), "2.5 s");
  // 7'200'000 cycles are 0.3 s, which moves down to the next unit.
  EXPECT_EQ(formatDuration(7'200'000), "300 ms");
  EXPECT_EQ(formatDuration(1'212'000), "50.5 ms");
  EXPECT_EQ(formatDuration(240), "10 us");
  EXPECT_EQ(formatDuration(0), "0 s");
  EXPECT_EQ(formatCount(9), "9");
  // Grouping starts at five digits, so four stay together.
  EXPECT_EQ(formatCount(9999), "9999");
  EXPECT_EQ(formatCount(10'000), "10 000");
  EXPECT_EQ(formatCount(4'800'000), "4 800 000");
  EXPECT_EQ(formatCount(18'446'744'073'709'551'615ULL), "18 446 744 073 709 551 615");
}

}  // namespace
}  // namespace tw::sim
