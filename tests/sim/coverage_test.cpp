// --coverage: the tracefile and the register coverage a command writes,
// merged over its scenarios and seeds, on the image and on the host build;
// the event log stays as it is; the host build keeps its counts across the
// reuse of its firmware library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli_run.h"
#include "scratch_dir.h"
#include "tw/board/firmware_library.h"
#include "tw/board/host_core.h"
#include "tw/sim/coverage.h"

namespace {

using tw::testing::cli;
using tw::testing::ScratchDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The FNDA count of `function` in a tracefile; -1 when it has none.
long long functionCount(const std::string& tracefile, const std::string& function) {
  std::istringstream in(tracefile);
  std::string line;
  while (std::getline(in, line)) {
    const std::string tail = "," + function;
    if (line.rfind("FNDA:", 0) == 0 && line.ends_with(tail)) {
      return std::stoll(line.substr(5, line.size() - 5 - tail.size()));
    }
  }
  return -1;
}

const std::string kExample = std::string(TW_SCENARIO_DIR) + "/example.yaml";
const std::string kShort = std::string(TW_SCENARIO_DIR) + "/short_packet.yaml";

bool hostHasCounters() {
  return tw::board::FirmwareLibrary::acquire(tw::board::HostFirmware::defaultLibraryPath())->hasCoverage();
}

TEST(Coverage, TheImagesRunsMergeOverScenariosAndSeeds) {
  const ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    long long mainRuns;
  };
  const std::string info = dir.file("cov.info");
  const Case cases[] = {
      {"one scenario", {"-q", "--image", TW_IMAGE_PATH, kExample, "--coverage", info}, 1},
      {"two scenarios", {"-q", "--image", TW_IMAGE_PATH, kExample, kShort, "--coverage", info}, 2},
      {"a sweep", {"sweep", kExample, "--seeds", "1-3", "--image", TW_IMAGE_PATH, "--coverage", info}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(info);
    const auto r = cli(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string text = slurp(info);
    EXPECT_EQ(functionCount(text, "main"), c.mainRuns);
    EXPECT_GT(functionCount(text, "Rxt"), 0);
    EXPECT_NE(text.find("SF:firmware/app/Rx.cpp\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("cov.registers.json")));
  }
}

TEST(Coverage, RegisterCoverageNamesWhatTheFirmwareReadAndWrote) {
  const ScratchDir dir;
  const auto r = cli({"-q", "--image", TW_IMAGE_PATH, kExample, "--coverage", dir.file("run.info")});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto doc = nlohmann::json::parse(slurp(dir.file("run.registers.json")));
  std::map<std::string, nlohmann::json> byName;
  std::size_t models = 0;
  for (const auto& m : doc.at("models")) {
    ++models;
    for (const auto& reg : m.at("registers")) {
      byName[reg.at("name").get<std::string>()] = reg;
    }
  }
  EXPECT_GE(models, 5U);
  // The radio port's transmit status: polled, its FIFO-full bit seen both ways.
  const nlohmann::json* txStatus = nullptr;
  for (const auto& [name, reg] : byName) {
    if (reg.at("reads").get<std::uint64_t>() > 0 && reg.at("access") == "read-only" &&
        name.find("UDB") != std::string::npos) {
      txStatus = &reg;
      break;
    }
  }
  ASSERT_NE(txStatus, nullptr);
  // The NVIC's set-enable register is written with ones and never read.
  bool setEnable = false;
  for (const auto& [name, reg] : byName) {
    if (reg.at("addr") == "0xE000E100") {
      setEnable = true;
      EXPECT_GT(reg.at("writes").get<std::uint64_t>(), 0U) << name;
      EXPECT_NE(reg.at("wrote_ones"), "0x00000000") << name;
    }
  }
  EXPECT_TRUE(setEnable);
}

TEST(Coverage, TheEventLogIsTheSameWithCoverage) {
  const ScratchDir dir;
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image ? "image" : "host");
    if (!image && !hostHasCounters()) {
      continue;  // the host build's coverage needs the coverage preset
    }
    std::vector<std::string> plain = {"-q", kExample, "--events", dir.file("plain.jsonl")};
    std::vector<std::string> counted = {
        "-q", kExample, "--events", dir.file("counted.jsonl"), "--coverage", dir.file("c.info")};
    if (image) {
      for (auto* args : {&plain, &counted}) {
        args->insert(args->begin(), {"--image", TW_IMAGE_PATH});
      }
    }
    ASSERT_EQ(cli(plain).code, 0);
    ASSERT_EQ(cli(counted).code, 0);
    EXPECT_EQ(slurp(dir.file("plain.jsonl")), slurp(dir.file("counted.jsonl")));
  }
}

TEST(Coverage, BadUseIsBadInput) {
  const ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--coverage", "", "-q"}, "needs the name of a file"},
      {{"--coverage", "-", "-q"}, "not standard output"},
      {{"--image", TW_IMAGE_PATH, "--gdb", "0", "--coverage", dir.file("x.info")}, "does not go with --gdb"},
      {{"--image", TW_IMAGE_PATH, "-q", "--coverage", dir.file("no/such/dir/x.info")}, "x.info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const auto r = cli(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  if (!hostHasCounters()) {
    const auto r = cli({"-q", "--coverage", dir.file("h.info")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("coverage preset"), std::string::npos) << r.err;
  }
}

// Every run from a reused copy of the library starts from power-up, its
// storage written back: the counters in it must have been written out
// first, or each run would erase the counts of the runs before it.
TEST(Coverage, TheHostBuildKeepsItsCountsAcrossTheLibrarysReuse) {
  if (!hostHasCounters()) {
    GTEST_SKIP() << "the firmware library has no gcov counters (the coverage preset's has)";
  }
  const ScratchDir dir;
  const std::string info = dir.file("host.info");
  const auto r = cli({"sweep", kExample, "--seeds", "1-4", "--jobs", "2", "--coverage", info});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = slurp(info);
  EXPECT_EQ(functionCount(text, "main"), 4);
  EXPECT_EQ(functionCount(text, "Ini_Volatile_Reg"), 4);
  EXPECT_NE(text.find("SF:firmware/app/Rx.cpp\n"), std::string::npos);
  EXPECT_EQ(std::getenv("GCOV_PREFIX"), nullptr);
}

TEST(Coverage, RegistersFileSitsBesideTheTracefile) {
  EXPECT_EQ(tw::sim::registersFileFor("out/run.info"), "out/run.registers.json");
  EXPECT_EQ(tw::sim::registersFileFor("run"), "run.registers.json");
  EXPECT_EQ(tw::sim::registersFileFor(".info"), ".info.registers.json");
}

}  // namespace
