// Fast-forward on the emulated CPU changes nothing but speed: every scenario
// the test command runs gives on the image the same event log with it and
// without it, byte for byte, the cycle of every event included, and the same
// verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario_runs.h"
#include "tw/board/image_file.h"
#include "tw/sim/event_log.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim::testing {
namespace {

// Without fast-forward the image runs these scenarios 1 to 10 times faster
// than real time in this build (sanitizers on; polls of a slow module's
// answers are the slowest), so a scenario of a simulated hour would take up
// to an hour a run. Longer ones are cut to their first minute: past the
// start-up, some 380 frames of the slow module's soak (about 20 of them
// refused) and 19 packets per seed, and 116 packets of the hour of
// greetings, well inside a two-core machine's time for the whole test
// command. Their whole hour gives the same logs too: scripts/event-logs.sh
// writes them with and without --no-skip.
constexpr Cycles kLongest = board::kBusHz * 60;

std::vector<ScenarioCase> cases() {
  std::vector<ScenarioCase> out = repositoryScenarios();
  // The test command runs the soak over two more seeds.
  const std::string soak = std::string(TW_SCENARIO_DIR) + "/soak.yaml";
  for (const std::uint64_t seed : {2U, 3U}) {
    out.push_back({"soak_seed" + std::to_string(seed), soak, seed});
  }
  return out;
}

struct Logged {
  std::string log;
  RunOutcome outcome;
};

Logged runImage(const Scenario& s, const DurationAndSeed& settings, bool skip) {
  std::ostringstream out;
  Logged r;
  {
    EventLog log(out);
    r.outcome = runScenario(s, settings,
                            imageCore(board::openImageFile(TW_IMAGE_PATH), tarnwickOptions(skip)), {&log});
  }
  r.log = out.str();
  return r;
}

// The first line where two logs part, for the failure message.
std::string firstDifference(const std::string& fast, const std::string& slow) {
  std::istringstream a(fast);
  std::istringstream b(slow);
  std::string la;
  std::string lb;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, la));
    const bool moreB = static_cast<bool>(std::getline(b, lb));
    if (!moreA && !moreB) {
      return "none";
    }
    if (!moreA || !moreB || la != lb) {
      return "line " + std::to_string(line) + ":\n  with fast-forward    " + (moreA ? la : "(end)") +
             "\n  every instruction   " + (moreB ? lb : "(end)");
    }
  }
}

class FastForward : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(FastForward, SameEventLogAsEveryInstructionRun) {
  ASSERT_TRUE(std::filesystem::is_regular_file(TW_IMAGE_PATH))
      << "the image " << TW_IMAGE_PATH
      << " does not exist: build the arm preset first, or point TW_IMAGE at it";
  const ScenarioCase& c = GetParam();
  const Scenario s = loadCase(c);
  DurationAndSeed settings = durationAndSeedFor(s, std::nullopt, c.seed);
  settings.duration = std::min(settings.duration, kLongest);
  const Logged fast = runImage(s, settings, true);
  const Logged slow = runImage(s, settings, false);

  EXPECT_TRUE(fast.log == slow.log) << "the logs part at " << firstDifference(fast.log, slow.log);
  // The run made events before its verdicts: a frame, or at least the halt
  // of a start-up that failed.
  EXPECT_LT(fast.log.find("\"type\":\""), fast.log.find("\"type\":\"expect\""));
  EXPECT_EQ(fast.outcome.result.reason, slow.outcome.result.reason);
  EXPECT_EQ(fast.outcome.result.endTime, slow.outcome.result.endTime);
  ASSERT_EQ(fast.outcome.expectations.size(), slow.outcome.expectations.size());
  for (std::size_t i = 0; i < fast.outcome.expectations.size(); ++i) {
    EXPECT_EQ(fast.outcome.expectations[i].ok, slow.outcome.expectations[i].ok)
        << fast.outcome.expectations[i].name;
  }
  // Both ran the same image, one of them every instruction.
  ASSERT_TRUE(fast.outcome.image && slow.outcome.image);
  EXPECT_TRUE(fast.outcome.image->skip);
  EXPECT_FALSE(slow.outcome.image->skip);
  EXPECT_EQ(slow.outcome.image->idleCycles, 0U);
  EXPECT_EQ(fast.outcome.image->cycles + fast.outcome.image->idleCycles, slow.outcome.image->cycles);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FastForward, ::testing::ValuesIn(cases()), scenarioCaseName);

}  // namespace
}  // namespace tw::sim::testing
