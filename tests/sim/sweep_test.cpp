// Seed sweeps: ranges and shards, and results that do not depend on how many
// workers ran them.
#include "tw/sim/sweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "scratch_dir.h"
#include "tw/sim/cli.h"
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
  // Both ends belong to the range, so "7" is the range from 7 to 7. The last text exceeds
  // 18446744073709551615, the largest 64-bit value, and must be refused, not wrapped.
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.text);
    const auto r = parseSeedRange(c.text);
    ASSERT_EQ(r.has_value(), c.range.has_value());
    if (r) {
      EXPECT_EQ(r->first, c.range->first);
      EXPECT_EQ(r->last, c.range->second);
    }
  }
  // Shards are numbered from 1, so index 0 and an index above the count are both refused.
  EXPECT_EQ(parseShard("2/4")->index, 2U);
  for (const char* bad : {"0/4", "5/4", "1/0", "1", "/4", "1/4/2", "x/4"}) {
    EXPECT_FALSE(parseShard(bad).has_value()) << bad;
  }
}

TEST(Sweep, ShardsSplitTheRangeWithoutGapsOrOverlaps) {
  // The whole 64-bit range holds 2^64 seeds, one more than 64 bits count.
  const std::pair<SeedRange, std::uint64_t> cases[] = {
      {{1, 10000}, 4},     {{1, 10}, 3},    {{5, 7}, 5},     {{0, 0}, 2},         {{1, 1000}, 1},
      {{0, ~0ULL - 1}, 7}, {{0, ~0ULL}, 7}, {{0, ~0ULL}, 1}, {{~0ULL, ~0ULL}, 3}, {{0, ~0ULL}, ~0ULL}};
  // Some cases have more shards than seeds, such as three seeds in five shards, so empty parts are
  // expected.
  for (const auto& [all, n] : cases) {
    SCOPED_TRACE(::testing::Message() << all.first << "-" << all.last << " in " << n);
    std::uint64_t expectNext = all.first;
    // Wider than 64 bits, because the full range adds up to 2^64.
    SeedCount covered = 0;
    bool any = false;
    // The last shards of a huge count stand for all of them: every shard
    // has the same size or one less.
    const std::uint64_t first = n > 16 ? n - 16 : 1;
    if (first > 1) {
      // The end of the shard just before the checked ones gives the starting point, and all seeds
      // up to it are taken as covered. That shard must not be empty; the one case that gets here
      // has 2^64 seeds in 2^64 - 1 shards, so each holds at least one.
      const SeedRange before = shardOf(all, Shard{first - 1, n});
      expectNext = before.last + 1;
      // Widened before the 1 is added, so that the sum cannot wrap.
      covered = SeedCount{before.last - all.first} + 1;
    }
    // With n at the 64-bit maximum, k <= n would hold for every k and the loop would never end.
    // Here k wraps to 0 after the last shard, k - 1 becomes the maximum, and the test fails.
    for (std::uint64_t k = first; k - 1 < n; ++k) {
      const SeedRange part = shardOf(all, Shard{k, n});
      if (part.count() == 0) {
        continue;
      }
      EXPECT_EQ(part.first, expectNext);
      // After a part that ends at the 64-bit maximum this wraps to 0, which is never compared, as
      // no seeds remain for a later part.
      expectNext = part.last + 1;
      covered += part.count();
      any = true;
      // Ten seeds in three shards allow at most 10 / 3 + 1 = 4 in a part.
      EXPECT_TRUE(part.count() <= all.count() / n + 1) << countText(part.count());  // as even as they can be
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(countText(covered), countText(all.count()));
  }
  EXPECT_EQ(countText(SeedRange{0, ~0ULL}.count()), "18446744073709551616");
  // A first seed above the last stands for an empty range.
  EXPECT_EQ(countText(SeedRange{1, 0}.count()), "0");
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
    // Results come in seed order, not in the order the workers finish, so index i is seed 3 + i.
    EXPECT_EQ(a[i].seed, seeds.first + i);
    EXPECT_EQ(b[i].seed, a[i].seed);
    EXPECT_EQ(b[i].passed, a[i].passed);
    EXPECT_EQ(b[i].failure, a[i].failure);
    ASSERT_EQ(b[i].results.size(), a[i].results.size());
    for (std::size_t k = 0; k < a[i].results.size(); ++k) {
      // The observed values must agree too, as two different values could give the same verdict.
      EXPECT_EQ(b[i].results[k].got, a[i].results[k].got);
    }
  }
}

TEST(Sweep, TheFirstFailureIsAHaltOrViolationBeforeACount) {
  std::vector<ExpectResult> r(3);
  r[0] = {"packets", "3", "1", false, false};
  r[1] = {"no_halt", "no halt", "hang at 2 s: polling", false, true};
  r[2] = {"no_violation", "no violation", "none", true, true};
  // The halt comes second in the list but is named first, ahead of the failed count.
  EXPECT_EQ(firstFailure(r), "halted: hang at 2 s: polling");
  r[1].ok = true;
  EXPECT_EQ(firstFailure(r), "packets: expected 3, got 1");
  r[0].ok = true;
  EXPECT_EQ(firstFailure(r), "");
}

// A scenario whose verdict depends on the seed: a refusal rate that some
// seeds keep under the bound and others do not.
constexpr const char* kSeedDecides =
    "duration: 1s\nfaults:\n  refusals:\n    - {reg: any, rate: 0.3}\nexpect:\n  refusals: {max: 1}\n";

struct SweepRun {
  int code;
  std::string out;
  std::string junit;
};

// Runs the sweep command in-process and collects its exit code, its table and its JUnit file.
// Calls that share a directory rewrite the same scenario text, while the name keeps their JUnit
// files apart.
SweepRun sweepCli(const testing::ScratchDir& dir, std::vector<std::string> extra, const std::string& name) {
  std::vector<std::string> args{"sweep", dir.write("seeded.yaml", kSeedDecides), "--junit", dir.file(name)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::ostringstream out;
  std::ostringstream err;
  const int code = runCli(args, out, err, CliEnvironment{});
  std::ifstream in(dir.file(name));
  std::ostringstream xml;
  xml << in.rdbuf();
  return {code, out.str(), xml.str()};
}

// The failing seeds' lines of a sweep's table.
std::vector<std::string> failingLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Each failing seed has two lines, the failure and the command to replay it. rfind with
    // position 0 matches only at the start of the line.
    if (line.rfind("    seed ", 0) == 0 || line.rfind("      replay: ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> suitesOf(const std::string& xml) {
  // The match stops after the failure count, so the comparison ignores anything later in the tag.
  static const std::regex kSuite(R"re(<testsuite name="[^"]*" tests="\d+" failures="\d+")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), kSuite); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(SweepCommand, ShardsTogetherAreTheWholeSweepWhateverTheWorkers) {
  const testing::ScratchDir dir;
  const SweepRun whole = sweepCli(dir, {"--seeds", "1-12", "--jobs", "1"}, "whole.xml");
  ASSERT_EQ(whole.code, kExitExpectation) << whole.out;
  const std::vector<std::string> failing = failingLines(whole.out);
  ASSERT_FALSE(failing.empty()) << whole.out;
  // Twelve seeds with two lines each would make 24 if all failed. A mix of passes and failures is
  // needed, or a sweep that ignored the seed could still match.
  ASSERT_LT(failing.size(), 24U) << "some seeds pass: " << whole.out;
  EXPECT_EQ(failingLines(sweepCli(dir, {"--seeds", "1-12", "--jobs", "4"}, "four.xml").out), failing);

  std::vector<std::string> shardLines;
  std::vector<std::string> shardSuites;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    const SweepRun part =
        sweepCli(dir, {"--seeds", "1-12", "--shard", shard}, std::string("shard") + shard[0] + ".xml");
    const auto lines = failingLines(part.out);
    shardLines.insert(shardLines.end(), lines.begin(), lines.end());
    const auto suites = suitesOf(part.junit);
    // Twelve seeds in three shards make four each, with one suite for each seed.
    EXPECT_EQ(suites.size(), 4U) << shard;
    shardSuites.insert(shardSuites.end(), suites.begin(), suites.end());
  }
  // Equal without sorting: shards 1 to 3 hold seeds 1-4, 5-8 and 9-12, so joining them in shard
  // order restores the order of the whole sweep.
  EXPECT_EQ(shardLines, failing);
  EXPECT_EQ(shardSuites, suitesOf(whole.junit));
}

TEST(SweepCommand, AFailingSeedsReplayCommandReproducesItAlone) {
  // Has to outlive the replay below, because the scenario file is in it.
  const testing::ScratchDir dir;
  const SweepRun sweep = sweepCli(dir, {"--seeds", "1-8"}, "s.xml");
  const std::vector<std::string> failing = failingLines(sweep.out);
  ASSERT_GE(failing.size(), 2U) << sweep.out;
  // The text after the first colon is the failure itself, without the seed number.
  const std::string failure = failing[0].substr(failing[0].find(": ") + 2);
  std::istringstream replay(failing[1].substr(std::string("      replay: ").size()));
  std::vector<std::string> args;
  // Splits on white space only, with no handling of quotes, so the path of the scratch directory
  // must not contain spaces.
  for (std::string word; replay >> word;) {
    args.push_back(word);
  }
  ASSERT_EQ(args.front(), "tarnwick-sim");
  // runCli takes its arguments without the program's name.
  args.erase(args.begin());
  args.insert(args.begin(), "--quiet");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runCli(args, out, err, CliEnvironment{}), kExitExpectation) << err.str();
  // Only the observed value is looked for in the output of the single run. If the failure had no
  // "got " in it, substr would throw.
  const std::string got = failure.substr(failure.find("got "));
  EXPECT_NE(out.str().find(got), std::string::npos) << out.str() << "\nwanted: " << got;
}

TEST(SweepCommand, BadRangesAndShardsAreBadInput) {
  const testing::ScratchDir dir;
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"--seeds", "9-1"}, {"--seeds", "1-4", "--shard", "0/2"}, {"--seeds", "x"}}) {
    // The exit code must tell input that cannot be used from a sweep that ran and had failing
    // seeds.
    EXPECT_EQ(sweepCli(dir, extra, "bad.xml").code, kExitBadInput) << extra[1];
  }
}

}  // namespace
}  // namespace tw::sim
