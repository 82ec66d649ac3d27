// tarnwick-sim explore on the race test images: each race is found at its
// line with its handler, replayed alone by the command it prints, and missed
// by a sweep of the same scenario; the result does not depend on --jobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "scratch_dir.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

struct RaceImage {
  const char* image;     // beside the firmware's image
  const char* stem;      // its source and scenario in the test images' folder
  const char* function;  // where the racing instruction lies
  const char* handler;
};

constexpr RaceImage kRaces[] = {
    {"RaceQueue.elf", "race_queue", "RaceQueue_Put(unsigned char)", "RaceQueue_Edge"},
    {"RaceFlag.elf", "race_flag", "main", "RaceFlag_Edge"},
    {"RaceSection.elf", "race_section", "RaceSection_Put(unsigned char)", "RaceSection_Edge"},
};

std::string imagePath(const char* name) { return (fs::path(TW_IMAGE_PATH).parent_path() / name).string(); }
std::string scenarioOf(const RaceImage& r) {
  return (fs::path(TW_TEST_IMAGE_SOURCES) / (std::string(r.stem) + ".yaml")).string();
}

// The line the image's source marks as the race.
int raceLine(const RaceImage& r) {
  std::ifstream in(fs::path(TW_TEST_IMAGE_SOURCES) / (std::string(r.stem) + ".cpp"));
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.ends_with("// race")) {
      return n;
    }
  }
  return 0;
}

// The output without its timing line, which differs from run to run.
std::string withoutTiming(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" forks in ") == std::string::npos) {
      kept += line + '\n';
    }
  }
  return kept;
}

std::vector<std::string> explore(const RaceImage& r, const char* jobs) {
  return {"explore", "--jobs", jobs, "--image", imagePath(r.image), scenarioOf(r)};
}

TEST(Explore, FindsEachRaceAtItsLineWithItsHandlerAndReplaysIt) {
  for (const RaceImage& r : kRaces) {
    SCOPED_TRACE(r.image);
    const int line = raceLine(r);
    ASSERT_GT(line, 0) << "no line marked as the race";
    const CliResult run = cli(explore(r, "2"));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const std::string fail = std::string("  FAIL ") + r.function + " (tests/emu/firmware/" + r.stem +
                             ".cpp:" + std::to_string(line) + ") with " + r.handler + " at ";
    const auto at = run.out.find(fail);
    ASSERT_NE(at, std::string::npos) << run.out;
    // This failure's own replay line, and what it says when run.
    const auto next = run.out.find("\n  FAIL", at + 1);
    const std::string block = run.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(block, m, std::regex("\n    replay: tarnwick-sim explore .* --fork ([0-9]+) ")))
        << block;
    const CliResult replay =
        cli({"explore", "--image", imagePath(r.image), "--fork", m[1].str(), scenarioOf(r)});
    EXPECT_EQ(replay.code, 1) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("  pair " + m[1].str() + ": " + r.function), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("    broke: "), std::string::npos) << replay.out;
  }
}

// Each scenario's edges come at random moments, a draw from the seed, yet a
// thousand seeds land in a race's window at most a handful of times, where
// one explore finds every race.
TEST(Explore, ASweepOfTheSameScenarioRarelyMeetsARace) {
  for (const RaceImage& r : kRaces) {
    SCOPED_TRACE(r.image);
    const CliResult sweep =
        cli({"sweep", scenarioOf(r), "--seeds", "1-1000", "--jobs", "2", "--image", imagePath(r.image)});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sweep.out, m, std::regex("([0-9]+) of 1000 seeds passed"))) << sweep.out;
    EXPECT_GE(std::stoi(m[1].str()), 995) << sweep.out;
  }
}

TEST(Explore, TheResultIsTheSameWhateverTheWorkers) {
  for (const RaceImage& r : kRaces) {
    SCOPED_TRACE(r.image);
    const CliResult one = cli(explore(r, "1"));
    const CliResult three = cli(explore(r, "3"));
    EXPECT_EQ(one.code, three.code);
    EXPECT_EQ(withoutTiming(one.out), withoutTiming(three.out));
    EXPECT_NE(one.out.find(" on 1 worker\n"), std::string::npos) << one.out;
    EXPECT_NE(three.out.find(" on 3 workers\n"), std::string::npos) << three.out;
  }
}

TEST(Explore, JunitHasOneCasePerFailingPair) {
  const ScratchDir dir;
  for (const RaceImage& r : kRaces) {
    SCOPED_TRACE(r.image);
    const std::string xml = dir.file(std::string(r.stem) + ".xml");
    std::vector<std::string> args = explore(r, "2");
    args.insert(args.begin() + 1, {"--junit", xml});
    const CliResult run = cli(args);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    std::ifstream in(xml);
    const std::string junit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every FAIL line of the output has its case, with its failure, and no
    // other case is there.
    std::vector<std::string> failing;
    const std::regex fail("\n  FAIL (.*) at [0-9.]+ s\n");
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), fail); it != std::sregex_iterator();
         ++it) {
      failing.push_back((*it)[1].str());
    }
    ASSERT_FALSE(failing.empty()) << run.out;
    std::vector<std::string> cases;
    const std::regex testcase("<testcase name=\"race: ([^\"]*)\"[^>]*>\\s*<failure ");
    for (auto it = std::sregex_iterator(junit.begin(), junit.end(), testcase); it != std::sregex_iterator();
         ++it) {
      cases.push_back((*it)[1].str());
    }
    EXPECT_EQ(cases, failing) << junit;
    const std::regex anyCase("<testcase ");
    const auto all = static_cast<std::size_t>(
        std::distance(std::sregex_iterator(junit.begin(), junit.end(), anyCase), std::sregex_iterator()));
    EXPECT_EQ(all, failing.size()) << junit;
  }
}

}  // namespace
}  // namespace tw::testing
