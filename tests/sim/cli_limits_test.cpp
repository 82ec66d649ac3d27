// Input the command cannot take is a clear error, and an output that cannot
// be written is one too: sweeps larger than the tool runs, shards without
// seeds, empty option values, "-" where only a file will do, and standard
// output on a full device.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_run.h"
#include "scratch_dir.h"
#include "tw/sim/cli.h"
#include "tw/sim/sweep.h"

namespace tw::sim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::cli;
using Result = testing::CliResult;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(CliLimits, SweepsTheToolCannotRunAreRefusedUpFront) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* inErr;
  } cases[] = {
      {"all 2^64 seeds (the count wrapped to 0)",
       {"--seeds", "0-18446744073709551615"},
       "makes a sweep of 18446744073709551616 seeds, more than the 1000000 one sweep runs; split it with "
       "--shard K/N, N at least 18446744073710"},
      {"2^64 - 1 seeds (an uncaught length_error)",
       {"--seeds", "0-18446744073709551614"},
       "makes a sweep of 18446744073709551615 seeds"},
      {"one seed over", {"--seeds", "1-1000001"}, "N at least 2"},
      {"a shard still too large",
       {"--seeds", "1-3000000", "--shard", "2/2"},
       "--seeds 1-3000000 --shard 2/2 makes a sweep of 1500000 seeds"},
      {"a shard past the seeds",
       {"--seeds", "1-3", "--shard", "5/8"},
       "--shard 5/8 gets no seeds: 3 seeds among 8 shards; use at most 3 shards"},
      {"one seed, two shards", {"--seeds", "7", "--shard", "1/2"}, "1 seed among 2 shards"},
      {"a seed past 64 bits", {"--seeds", "1-18446744073709551616"}, "each from 0 to 18446744073709551615"},
      {"empty jobs",
       {"--seeds", "1-3", "--jobs", ""},
       "--jobs needs a number of workers, got an empty value"},
      {"no workers", {"--seeds", "1-3", "--jobs", "0"}, "--jobs must be a number of workers from 1 to 1024"},
      {"too many workers", {"--seeds", "1-3", "--jobs", "1025"}, "from 1 to 1024, got '1025'"},
      {"jobs not a number", {"--seeds", "1-3", "--jobs", "all"}, "got 'all'"},
      {"empty shard", {"--seeds", "1-3", "--shard", ""}, "--shard needs K/N, got an empty value"},
      {"empty seeds", {"--seeds", ""}, "--seeds needs N or A-B, got an empty value"},
      {"empty scenario", {"", "--seeds", "1-3"}, "a scenario file name is empty"},
      {"JUnit to standard output", {"--seeds", "1-3", "--junit", "-"}, "--junit writes a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"sweep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = cli(args);
    EXPECT_EQ(r.code, kExitBadInput) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "error:"), 1U) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists("-"));
}

// The whole 64-bit range is a range like any other: in enough shards, each
// runs its seeds, the last one included.
TEST(CliLimits, TheWholeRangeRunsShardByShard) {
  const Result last =
      cli({"sweep", "--seeds", "0-18446744073709551615", "--shard",
           "18446744073709551615/18446744073709551615", "--duration", "300ms", "--jobs", "1"});
  EXPECT_EQ(last.code, kExitExpectation) << last.err;  // the built-in scenario's 10 s cut short
  EXPECT_NE(last.out.find("seeds 18446744073709551614 to 18446744073709551615 (shard "), std::string::npos)
      << last.out;
  EXPECT_NE(last.out.find("0 of 2 seeds passed"), std::string::npos) << last.out;
  EXPECT_NE(last.out.find("seed 18446744073709551615: "), std::string::npos) << last.out;
}

TEST(CliLimits, EmptyValuesAndStandardOutputForFilesAreErrors) {
  const testing::ScratchDir dir;
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* inErr;
  } cases[] = {
      {"empty scenario", {""}, "a scenario file name is empty"},
      {"empty scenario after one",
       {dir.write("s.yaml", "duration: 1ms\n"), ""},
       "a scenario file name is empty"},
      {"empty gdb", {"--gdb", ""}, "--gdb needs PORT or 127.0.0.1:PORT, got an empty value"},
      {"dump to standard output", {"--vcd", "-"}, "--vcd writes a file, not standard output"},
      {"report to standard output", {"--report", "-"}, "--report writes a file, not standard output"},
      {"JUnit to standard output", {"--junit", "-"}, "--junit writes a file, not standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = cli(c.args);
    EXPECT_EQ(r.code, kExitBadInput) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists("-"));
}

// The tool itself with standard output on /dev/full, which takes nothing:
// every kind of output it prints fails with exit 2 and one message.
TEST(CliLimits, AFailedWriteToStandardOutputIsAnError) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  const std::string hour = std::string(TW_SCENARIO_DIR) + "/long_run.yaml";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* inErr;
    const char* standardOutput;
  } cases[] = {
      // An hour's log: the run stops at the failure, long before its end.
      {"the event log",
       {"--events", "-", hour},
       "writing standard output failed; the run stops at ",
       "/dev/full"},
      {"the timeline", {hour}, "writing standard output failed; the run stops at ", "/dev/full"},
      {"the summary", {"--quiet", "--duration", "300ms"}, "writing standard output failed", "/dev/full"},
      {"the built-in scenario", {"--show-default"}, "writing standard output failed", "/dev/full"},
      {"the help", {"--help"}, "writing standard output failed", "/dev/full"},
      {"the sweep's table",
       {"sweep", "--seeds", "1-4", "--duration", "300ms"},
       "writing standard output failed",
       "/dev/full"},
      {"a named file",
       {"--quiet", "--events", "/dev/full", hour},
       "writing /dev/full failed; the run stops at ",
       "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The shell sends standard error to the pipe read here and standard
    // output to the device.
    std::vector<std::string> argv{
        "/bin/sh", "-c", std::string("exec \"$0\" \"$@\" 2>&1 >") + c.standardOutput, TW_SIM_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::Finished f = testing::run(argv, 300s);
    ASSERT_FALSE(f.timedOut);
    EXPECT_EQ(f.status, kExitBadInput) << f.out;
    EXPECT_NE(f.out.find(c.inErr), std::string::npos) << f.out;
    EXPECT_EQ(count(f.out, "tarnwick-sim: error:"), 1U) << f.out;
  }
}

}  // namespace
}  // namespace tw::sim
