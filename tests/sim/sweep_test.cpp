// Seed sweeps: ranges and shards, and results that do not depend on how many
// workers ran them.
#include "tw/sim/sweep.h"

#include <gtest/gtest.h>

#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

TEST(Sweep, SeedRangesAndShardsParse) {
  const struct {
    const char* text;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  } ranges[] = {
      {"1-10000", std::pair<std::uint64_t, std::uint64_t>{1, 10000}},
      {"7", std::pair<std::uint64_t, std::uint64_t>{7, 7}},
      {"0-0", std::pair<std::uint64_t, std::uint64_t>{0, 0}},
      {"10-1", std::nullopt},
      {"", std::nullopt},
      {"1-", std::nullopt},
      {"-5", std::nullopt},
      {"a-b", std::nullopt},
      {"1-99999999999999999999", std::nullopt},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.text);
    const auto r = parseSeedRange(c.text);
    ASSERT_EQ(r.has_value(), c.range.has_value());
    if (r) {
      EXPECT_EQ(r->first, c.range->first);
      EXPECT_EQ(r->last, c.range->second);
    }
  }
  EXPECT_EQ(parseShard("2/4")->index, 2U);
  for (const char* bad : {"0/4", "5/4", "1/0", "1", "/4", "1/4/2", "x/4"}) {
    EXPECT_FALSE(parseShard(bad).has_value()) << bad;
  }
}

TEST(Sweep, ShardsSplitTheRangeWithoutGapsOrOverlaps) {
  const std::pair<SeedRange, std::uint64_t> cases[] = {{{1, 10000}, 4}, {{1, 10}, 3},   {{5, 7}, 5},
                                                       {{0, 0}, 2},     {{1, 1000}, 1}, {{0, ~0ULL - 1}, 7}};
  for (const auto& [all, n] : cases) {
    SCOPED_TRACE(::testing::Message() << all.first << "-" << all.last << " in " << n);
    std::uint64_t expectNext = all.first;
    std::uint64_t covered = 0;
    for (std::uint64_t k = 1; k <= n; ++k) {
      const SeedRange part = shardOf(all, Shard{k, n});
      if (part.size() == 0) {
        continue;
      }
      EXPECT_EQ(part.first, expectNext);
      expectNext = part.last + 1;
      covered += part.size();
      EXPECT_LE(part.size(), all.size() / n + 1);  // as even as they can be
    }
    EXPECT_EQ(covered, all.size());
  }
}

TEST(Sweep, TheSameSweepGivesTheSameResultsWhateverTheWorkers) {
  const Scenario s = parseScenario(
      "duration: 700ms\nfaults:\n  refusals:\n    - {reg: 0x54, count: 1}\nexpect:\n  writes: 3\n",
      "sweep.yaml");
  const SeedRange seeds{3, 8};
  SweepOptions one;
  one.jobs = 1;
  SweepOptions three;
  three.jobs = 3;
  const auto a = runSweep(s, seeds, hostFirmwareCore(), one);
  const auto b = runSweep(s, seeds, hostFirmwareCore(), three);
  ASSERT_EQ(a.size(), 6U);
  ASSERT_EQ(b.size(), 6U);
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].seed, seeds.first + i);
    EXPECT_EQ(b[i].seed, a[i].seed);
    EXPECT_EQ(b[i].passed, a[i].passed);
    EXPECT_EQ(b[i].failure, a[i].failure);
    ASSERT_EQ(b[i].results.size(), a[i].results.size());
    for (std::size_t k = 0; k < a[i].results.size(); ++k) {
      EXPECT_EQ(b[i].results[k].got, a[i].results[k].got);
    }
  }
}

TEST(Sweep, TheFirstFailureIsAHaltOrViolationBeforeACount) {
  std::vector<ExpectResult> r(3);
  r[0] = {"packets", "3", "1", false, false};
  r[1] = {"no_halt", "no halt", "hang at 2 s: polling", false, true};
  r[2] = {"no_violation", "no violation", "none", true, true};
  EXPECT_EQ(firstFailure(r), "halted: hang at 2 s: polling");
  r[1].ok = true;
  EXPECT_EQ(firstFailure(r), "packets: expected 3, got 1");
  r[0].ok = true;
  EXPECT_EQ(firstFailure(r), "");
}

}  // namespace
}  // namespace tw::sim
