// The seed decides a run's random choices: the same scenario and seed give
// the same event log byte for byte, another seed another log; a scenario
// with nothing random is the same run whatever the seed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tw/sim/cli.h"

namespace tw::sim {
namespace {

class Seeds : public ::testing::Test {
 protected:
  // The event log of one run of tarnwick-sim with these arguments (cut short
  // runs of the soak miss its expectations, which does not matter here).
  std::string eventsOf(const std::string& name, std::vector<std::string> args) const {
    const std::string log = dir_.file(name);
    args.insert(args.begin(), {"--quiet", "--events", log});
    std::ostringstream out;
    std::ostringstream err;
    const int code = runCli(args, out, err, CliEnvironment{});
    EXPECT_NE(code, kExitBadInput) << err.str();
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::ScratchDir dir_;
};

const std::string kSoak = std::string(TW_SCENARIO_DIR) + "/soak.yaml";

TEST_F(Seeds, SameSeedSameRunAnotherSeedAnotherRun) {
  const struct {
    const char* way;
    std::vector<std::string> core;
  } ways[] = {{"host build", {}}, {"image", {"--image", TW_IMAGE_PATH}}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    const auto run = [&](const std::string& name, const std::string& seed) {
      std::vector<std::string> args = w.core;
      args.insert(args.end(), {"--duration", "40s", "--seed", seed, kSoak});
      return eventsOf(name, args);
    };
    const std::string a = run("a.jsonl", "5");
    ASSERT_GT(a.size(), 5000U);
    EXPECT_EQ(run("b.jsonl", "5"), a);
    EXPECT_NE(run("c.jsonl", "6"), a);
  }
}

TEST_F(Seeds, DecideNothingWhereNothingIsRandom) {
  const std::string one = eventsOf("one.jsonl", {"--seed", "1"});
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(eventsOf("other.jsonl", {"--seed", "987654321"}), one);
}

}  // namespace
}  // namespace tw::sim
