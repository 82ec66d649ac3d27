// The semihosting test image under tarnwick-sim --semihosting: its console
// lines where a person reads them, and its exit status as the run's verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tw/sim/cli.h"

namespace emu_test {
namespace {

// What one run leaves behind: the exit code and the two output streams, kept apart so that a test
// can tell which one a line went to.
struct Ran {
  int code;
  std::string out;
  std::string err;
};

// Calls the command line's entry point within the test process, with string streams in place of
// the standard ones and a default environment.
Ran sim(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = tw::sim::runCli(args, out, err, tw::sim::CliEnvironment{});
  return {code, out.str(), err.str()};
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a search in it
// fails and the test reports it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kScenario = std::string(TW_SOURCE_DIR) + "/tests/emu/firmware/semihost_hello.yaml";
// One line for each way of writing to the console. The bytes C3 A9 are one UTF-8 character, which
// must arrive whole and in order. The closing line depends on the scenario, so each test adds its
// own.
const std::string kLines =
    "SYS_WRITE0: hello from the image\n"
    "SYS_WRITEC: caf\xC3\xA9\n"
    "SYS_WRITE: to the console opened as :tt\n";

class SemihostHello : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TW_SEMIHOST_HELLO_IMAGE_PATH))
        << "the test image " << TW_SEMIHOST_HELLO_IMAGE_PATH << " does not exist: build the arm preset first";
  }
  const std::string image_ = TW_SEMIHOST_HELLO_IMAGE_PATH;
};

TEST_F(SemihostHello, PrintsItsLinesAndItsExitStatusZeroPasses) {
  const Ran r = sim({"--image", image_, "--semihosting", kScenario});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // One search for the joined text also proves the order of the lines and that nothing comes
  // between them.
  const std::size_t lines = r.out.find(kLines + "no edge: exit status 0\n");
  EXPECT_NE(lines, std::string::npos) << r.out;
  EXPECT_LT(lines, r.out.find("summary:")) << "the console comes as it is written, before the summary";
  EXPECT_NE(r.out.find("  exit status     0 at "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(SemihostHello, ANonZeroExitStatusFailsTheRunEverywhere) {
  const tw::testing::ScratchDir dir;
  // The scenario gives one edge at 2 ms and states no expectations, so the failure comes from the
  // exit status alone.
  const std::string scenario = dir.write("edge.yaml", "name: an edge\nduration: 1s\nedges:\n  - {at: 2ms}\n");
  const std::string junit = dir.file("run.xml");
  const std::string events = dir.file("run.jsonl");
  // Even with --quiet the console lines and the failures are expected on standard output, while
  // the same verdict goes to both report files.
  const Ran r =
      sim({"--image", image_, "--semihosting", "--quiet", "--junit", junit, "--events", events, scenario});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(kLines + "an edge on ExIsr: exit status 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAIL  exit_status (always checked): expected exit status 0, got exit status 3 at "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("FAIL: 1 of 3 expectations failed: the image ended the run (exit status 3 at "),
            std::string::npos)
      << r.out;
  EXPECT_NE(readFile(junit).find("expected exit status 0, got exit status 3"), std::string::npos)
      << readFile(junit);
  EXPECT_NE(readFile(events).find(R"("type":"expect","name":"exit_status","ok":false)"), std::string::npos)
      << readFile(events);
}

// The event log on standard output keeps it JSON: the console goes with the
// timeline, to standard error.
TEST_F(SemihostHello, WithTheEventLogOnStandardOutputTheConsoleGoesToStandardError) {
  const Ran r = sim({"--image", image_, "--semihosting", "--events", "-", kScenario});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(kLines), std::string::npos) << r.err;
  // SYS_WRITE begins the label of all three lines, so this one search rules out each of them.
  EXPECT_EQ(r.out.find("SYS_WRITE"), std::string::npos) << r.out;
}

TEST_F(SemihostHello, WithoutTheOptionTheFirstCallHaltsTheRun) {
  // Without the option the semihosting call is a plain breakpoint; 171 is 0xAB, the number Thumb
  // code uses for semihosting.
  const Ran off = sim({"--image", image_, "--quiet", kScenario});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.out.find("SYS_WRITE0: hello"), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("breakpoint #171"), std::string::npos) << off.out;

  // Exit code 2 marks a command line that is refused, as against 1 for a run that failed.
  const Ran noImage = sim({"--semihosting", kScenario});
  EXPECT_EQ(noImage.code, 2);
  EXPECT_NE(noImage.err.find("--semihosting requires --image"), std::string::npos) << noImage.err;
}

}  // namespace
}  // namespace emu_test
