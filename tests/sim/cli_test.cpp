#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cli_run.h"
#include "scratch_dir.h"
#include "tw/board/board.h"
#include "tw/sim/cli.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

namespace fs = std::filesystem;

using testing::cli;
using Result = testing::CliResult;

// googletest builds a new fixture object for each test, so each test has its own ScratchDir and
// names such as s.yaml can recur from test to test.
class Cli : public ::testing::Test {
 protected:
  // The returned string goes straight into the argument list as the scenario's or image's name.
  std::string file(const std::string& name, const std::string& text) const { return dir_.write(name, text); }
  // Only forms the name and creates nothing. The tests use it for outputs still to be written and
  // for inputs that must be absent.
  std::string path(const std::string& name) const { return dir_.file(name); }
  // Reads in binary so that two runs can be compared byte for byte. A file that cannot be opened
  // gives an empty string and no error, so two absent files would compare equal; look for some
  // known content as well before relying on a comparison.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::ScratchDir dir_;
};

// Short runs: start-up alone takes more than 2 s, so in 300 ms the firmware
// has sent its first configuration write and nothing else.
constexpr const char* kShortPass = "duration: 300ms\nexpect:\n  frames: 1\n  no_halt: true\n";
// The frames expectation holds and led_pulses does not, so exactly one of the two fails and a test
// can see how each kind is reported.
constexpr const char* kShortFail = "duration: 300ms\nexpect:\n  frames: 1\n  led_pulses: 3\n";

// Table of one-shot command lines. Bad option values and unreadable scenario files share the
// status kExitBadInput, so the error text is what tells the cases apart. The seed cases sit just
// outside both ends of the range: -1 is below 0, and 18446744073709551616 is 2^64, one more than
// the largest 64-bit value. /dev/zero never reaches an end, so that case finishes only because
// reading stops at the size limit.
TEST_F(Cli, ExitStatusTellsPassFailAndBadInput) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* inOut;
    const char* inErr;
  } cases[] = {
      {"help", {"--help"}, kExitOk, "--duration TIME", ""},
      {"help on the image run", {"--help"}, kExitOk, "--no-skip Needs: --image", ""},
      {"built-in shown", {"--show-default"}, kExitOk, "expect:", ""},
      {"unknown option", {"--colour"}, kExitBadInput, "", "--colour"},
      {"bad duration", {"--duration", "fortnight"}, kExitBadInput, "", "--duration: expected a time"},
      {"zero duration", {"--duration", "0s"}, kExitBadInput, "", "longer than 0"},
      {"bad seed", {"--seed", "minus"}, kExitBadInput, "", "--seed"},
      {"negative seed",
       {"--seed", "-1"},
       kExitBadInput,
       "",
       "error: --seed must be an integer from 0 to 18446744073709551615, got '-1'"},
      {"seed past 64 bits",
       {"--seed", "18446744073709551616"},
       kExitBadInput,
       "",
       "got '18446744073709551616'"},
      {"empty seed", {"--seed", ""}, kExitBadInput, "", "--seed must be an integer"},
      {"empty duration", {"--duration", ""}, kExitBadInput, "", "--duration: expected a time such as 2.5s"},
      {"empty vcd", {"--vcd", ""}, kExitBadInput, "", "--vcd needs the name of a file to write"},
      {"empty events", {"--events", ""}, kExitBadInput, "", "--events needs the name of a file to write"},
      {"missing scenario",
       {path("absent.yaml")},
       kExitBadInput,
       "",
       "absent.yaml: error: cannot read the scenario file: No such file or directory"},
      {"directory as scenario",
       {dir_.path().string()},
       kExitBadInput,
       "",
       "cannot read the scenario file: it is a directory"},
      {"endless scenario",
       {"/dev/zero"},
       kExitBadInput,
       "",
       "/dev/zero: error: cannot read the scenario file: it is larger than 1 MiB, the most a scenario may "
       "be"},
      {"two scenarios", {path("a.yaml"), path("b.yaml")}, kExitBadInput, "", "error"},
  };
  for (const auto& c : cases) {
    const Result r = cli(c.args);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and c.what in the
    // message tells which case it was.
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.what << "\n" << r.err;
  }
}

// A packet one byte short must be reported at the place of the byte list, not merely by file name.
TEST_F(Cli, BadScenarioNamesFileLineAndColumn) {
  const std::string p = file("bad.yaml", "duration: 1s\npackets:\n  - {at: 1s, bytes: [1, 2, 3, 4, 5, 6]}\n");
  const Result r = cli({p});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_EQ(r.err.rfind(p + ":3:21: error: a packet has 7 bytes", 0), 0U) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(Cli, PassingAndFailingExpectations) {
  const Result pass = cli({file("pass.yaml", kShortPass)});
  EXPECT_EQ(pass.code, kExitOk) << pass.out << pass.err;
  EXPECT_NE(pass.out.find("write 0x59 := 0x00 ACK"), std::string::npos) << pass.out;
  EXPECT_NE(pass.out.find("  ok    frames: expected 1, got 1"), std::string::npos) << pass.out;
  EXPECT_NE(pass.out.find("PASS: all 3 expectations hold"), std::string::npos) << pass.out;

  const Result fail = cli({"--quiet", file("fail.yaml", kShortFail)});
  EXPECT_EQ(fail.code, kExitExpectation) << fail.out << fail.err;
  // Quiet: no timeline, no passing expectations, the failure explained.
  EXPECT_EQ(fail.out.find("write 0x59"), std::string::npos) << fail.out;
  EXPECT_EQ(fail.out.find("ok    frames"), std::string::npos) << fail.out;
  EXPECT_NE(fail.out.find("FAIL  led_pulses: expected 3, got 0"), std::string::npos) << fail.out;
  EXPECT_NE(fail.out.find("FAIL: 1 of 4 expectations failed: led_pulses"), std::string::npos) << fail.out;
}

// The verdict's count is of the lines listed above it, the checks made
// without asking (no halt, no violation, no stray access) included.
TEST_F(Cli, VerdictCountsTheExpectationsItLists) {
  const struct {
    const char* what;
    const char* scenario;
    const char* verdict;
  } cases[] = {
      {"all hold", kShortPass, "PASS: all 3 expectations hold"},
      {"a stated one fails", kShortFail, "FAIL: 1 of 4 expectations failed: led_pulses"},
      {"an unstated halt", "board: {pll_lock_delay: 10s}\nexpect: {frames: 0}\n",
       "FAIL: 1 of 3 expectations failed: the run halted ("},
      {"a stated one and an unstated halt", "board: {pll_lock_delay: 10s}\nexpect: {frames: 1}\n",
       "FAIL: 2 of 3 expectations failed: frames; the run halted ("},
  };
  static const std::regex kVerdict(
      R"re((?:PASS: all (\d+) expectations hold|FAIL: (\d+) of (\d+) expectations))re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = cli({file("s.yaml", c.scenario)});
    EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
    std::size_t listed = 0;
    std::size_t failed = 0;
    std::istringstream lines(r.out.substr(r.out.find("\nexpectations\n")));
    for (std::string line; std::getline(lines, line);) {
      listed += line.starts_with("  ok    ") || line.starts_with("  FAIL  ") ? 1U : 0U;
      failed += line.starts_with("  FAIL  ") ? 1U : 0U;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kVerdict)) << r.out;
    if (m[1].matched) {
      EXPECT_EQ(std::stoul(m[1].str()), listed);
      EXPECT_EQ(failed, 0U);
    } else {
      EXPECT_EQ(std::stoul(m[2].str()), failed);
      EXPECT_EQ(std::stoul(m[3].str()), listed);
    }
  }
}

// A run that halts fails unless the scenario expects the halt, whether it
// lists expectations or not, on the host build and on the image.
TEST_F(Cli, AHaltFailsTheRunUnlessExpected) {
  ASSERT_TRUE(fs::is_regular_file(TW_IMAGE_PATH)) << TW_IMAGE_PATH << " does not exist: build the arm preset";
  const struct {
    const char* what;
    const char* scenario;
    int code;
    const char* verdict;
  } cases[] = {
      {"start-up failure loop, no expectations", "board: {pll_lock_delay: 10s}\n", kExitExpectation,
       "FAIL: 1 of 2 expectations failed: the run halted (hang at "},
      {"start-up failure loop expected", "board: {pll_lock_delay: 10s}\nexpect: {halt: hang}\n", kExitOk,
       "PASS: all 2 expectations hold"},
      {"a hang after the expectations held",
       "duration: 20s\nmodule: {packet_delay: 100ms}\npackets:\n  - {at: 3s, text: \"*HELLO*\"}\n"
       "expect: {packets: 1}\n",
       kExitExpectation, "FAIL: 1 of 3 expectations failed: the run halted (hang at "},
      {"no expectations, clean", "duration: 300ms\n", kExitOk,
       "no expectations; the run ended with no halt and no violation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scenario = file("s.yaml", c.scenario);
    for (const bool image : {false, true}) {
      SCOPED_TRACE(image ? "image" : "host build");
      std::vector<std::string> args{"--quiet", scenario};
      if (image) {
        args.insert(args.begin(), {"--image", TW_IMAGE_PATH});
      }
      const Result r = cli(args);
      EXPECT_EQ(r.code, c.code) << r.out << r.err;
      EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
      if (c.code != kExitOk) {
        EXPECT_EQ(r.out.find("no expectations"), std::string::npos) << r.out;
      }
    }
  }
}

TEST_F(Cli, DurationOptionOverridesTheScenario) {
  // The scenario's 300 ms would hold; 700 ms brings the second write.
  const Result r = cli({"--quiet", "--duration", "700ms", file("s.yaml", kShortPass)});
  EXPECT_EQ(r.code, kExitExpectation) << r.out;
  EXPECT_NE(r.out.find("FAIL  frames: expected 1, got 3"), std::string::npos) << r.out;
  // The summary gives the time actually simulated, which confirms that 700 ms replaced the
  // scenario's 300 ms.
  EXPECT_NE(r.out.find("simulated time  0.700000 s"), std::string::npos) << r.out;
}

// The two runs differ only in the names of their output files. Anything in the log or the dump
// that depended on the file name or the wall clock would make the comparisons at the end fail.
TEST_F(Cli, OutputFilesAreWrittenAndIdenticalRunToRun) {
  const std::string scenario = file("s.yaml", kShortPass);
  const Result a = cli({"--quiet", "--events", path("a.jsonl"), "--vcd", path("a.vcd"), scenario});
  const Result b = cli({"--quiet", "--events", path("b.jsonl"), "--vcd", path("b.vcd"), scenario});
  ASSERT_EQ(a.code, kExitOk) << a.err;
  ASSERT_EQ(b.code, kExitOk) << b.err;
  const std::string events = slurp(path("a.jsonl"));
  const std::string vcd = slurp(path("a.vcd"));
  EXPECT_NE(events.find("\"type\":\"frame\""), std::string::npos);
  // The log holds the verdict on each expectation as well as the bus traffic.
  EXPECT_NE(events.find("\"type\":\"expect\",\"name\":\"no_halt\",\"ok\":true"), std::string::npos) << events;
  EXPECT_NE(vcd.find("$var wire 1 % Tx_1 $end"), std::string::npos);
  EXPECT_EQ(events, slurp(path("b.jsonl")));
  EXPECT_EQ(vcd, slurp(path("b.vcd")));
}

// The module at 10 baud sends 'U' unasked: a character of a second, drawn
// bit by bit from its start while the firmware's own frames go on.
TEST_F(Cli, SlowModuleCharactersAreDrawnOnTime) {
  const std::string scenario = file(
      "slow.yaml", "duration: 3s\nmodule: {baud: 10}\nfaults:\n  unsolicited: [{at: 700ms, text: \"U\"}]\n");
  const Result r = cli({"--quiet", "--vcd", path("slow.vcd"), scenario});
  // Only bad input is ruled out. Whether the run itself passes does not matter here, as long as it
  // produced a dump to examine.
  ASSERT_NE(r.code, kExitBadInput) << r.err;
  // The changes of Rx_1 ('&') and the timestamps in order.
  std::istringstream vcd(slurp(path("slow.vcd")));
  // Collects pairs of time and level from the dump. A line "#700000000" sets the current time, and
  // the two-character line "0&" after it then records Rx_1 going low at 700000000 ns.
  std::vector<std::pair<std::uint64_t, int>> rx;
  std::uint64_t now = 0;
  bool ordered = true;
  for (std::string line; std::getline(vcd, line);) {
    if (line.size() > 1 && line[0] == '#') {
      // Equal timestamps are accepted; only a step backwards clears the flag, and it then stays
      // cleared to the end.
      const std::uint64_t t = std::stoull(line.substr(1));
      ordered = ordered && t >= now;
      now = t;
    } else if (line.size() == 2 && line[1] == '&' && now > 0) {
      // Changes at time 0 are left out by the condition above, since they give the starting level
      // and not an edge. A level other than 0 or 1, such as x, turns into a number that matches no
      // wanted entry.
      rx.emplace_back(now, line[0] - '0');
    }
  }
  EXPECT_TRUE(ordered);
  // 0x55 LSB first: start bit low at 0.7 s, then 1, 0, 1, ... every 100 ms,
  // the stop bit high from 1.6 s.
  std::vector<std::pair<std::uint64_t, int>> want;
  // A start bit, eight data bits and a stop bit make ten bits of 100 ms. With 'U' each one differs
  // from the bit before, so every bit gives an edge and the level is simply k % 2: k = 0 is low at
  // 700 ms, k = 9 is high at 1600 ms.
  for (std::uint64_t k = 0; k < 10; ++k) {
    want.emplace_back(std::uint64_t{700'000'000} + std::uint64_t{100'000'000} * k, static_cast<int>(k % 2));
  }
  // Compares the full lists, so an extra edge anywhere in the 3 s fails the test just as a late or
  // missing one does.
  EXPECT_EQ(rx, want);
}

// Both problems with output files must be found before the simulation prints anything.
TEST_F(Cli, OutputFilesThatCannotBeWrittenStopTheRun) {
  const std::string scenario = file("s.yaml", kShortPass);
  const Result noDir = cli({"--events", path("no/such/dir/e.jsonl"), scenario});
  EXPECT_EQ(noDir.code, kExitBadInput);
  EXPECT_NE(noDir.err.find("cannot write"), std::string::npos) << noDir.err;
  // The command was not given --quiet, so a run that had started would have left its timeline
  // here.
  EXPECT_TRUE(noDir.out.empty()) << noDir.out;
  // Two outputs with one name would overwrite each other, so the pair is refused even though the
  // name by itself could be written.
  const Result same = cli({"--events", path("x"), "--vcd", path("x"), scenario});
  EXPECT_EQ(same.code, kExitBadInput);
  EXPECT_NE(same.err.find("same file"), std::string::npos) << same.err;
}

// The timeline without its time column, up to the summary.
std::vector<std::string> timelineText(const std::string& out) {
  // Takes lines up to the one that starts with "summary:", which is dropped, or to the end of the
  // text if there is none. From each it cuts everything through the first " s  ": in "0.1 s
  // write" the mark is at index 3, so the text from index 7, "write", is kept. A line without the
  // mark is kept whole.
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line) && line.rfind("summary:", 0) != 0) {
    const auto s = line.find(" s  ");
    lines.push_back(s == std::string::npos ? line : line.substr(s + 4));
  }
  return lines;
}

TEST_F(Cli, ImagesThatCannotRunAreBadInput) {
  const std::string scenario = file("s.yaml", kShortPass);
  // Just enough of a 64-bit ELF header to be recognised: 64 bytes of zeros with the first seven
  // replaced by the magic number, class 2 (64-bit), little-endian data and version 1. The literal
  // is split after \x7f because E is a hex digit and would otherwise be read as part of the
  // escape.
  std::string elf64(64, '\0');
  elf64.replace(0, 7,
                "\x7f"
                "ELF\x02\x01\x01");
  // The scenario in these cases is valid, so the complaint can only be about the image or its
  // options.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* inErr;
  } cases[] = {
      {"missing file", {"--image", path("absent.elf"), scenario}, "cannot read"},
      {"endless file", {"--image", "/dev/zero", scenario}, "cannot be read: it is larger than 64 MiB"},
      {"directory", {"--image", dir_.path().string(), scenario}, "is a directory"},
      {"text file", {"--image", file("notes.txt", "not an image\n"), scenario}, "not an ELF file"},
      {"64-bit ELF", {"--image", file("host.elf", elf64), scenario}, "not a 32-bit ELF file"},
      {"no file name", {"--image", "", scenario}, "needs the name of an image file"},
      {"no value", {scenario, "--image"}, "--image"},
      {"no-skip without an image", {"--no-skip", scenario}, "--no-skip requires --image"},
  };
  for (const auto& c : cases) {
    const Result r = cli(c.args);
    EXPECT_EQ(r.code, kExitBadInput) << c.what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.what << "\n" << r.err;
    // Without --quiet, empty output shows that the image was refused before any timeline was
    // printed.
    EXPECT_TRUE(r.out.empty()) << c.what << "\n" << r.out;
  }
}

TEST_F(Cli, ImageRunShowsTheSameTimelineAndItsOwnFigures) {
  ASSERT_TRUE(fs::is_regular_file(TW_IMAGE_PATH)) << TW_IMAGE_PATH << " does not exist: build the arm preset";
  const std::string scenario = file("s.yaml", kShortPass);
  const Result host = cli({scenario});
  const Result image = cli({"--image", TW_IMAGE_PATH, scenario});
  ASSERT_EQ(host.code, kExitOk) << host.err;
  ASSERT_EQ(image.code, kExitOk) << image.err;
  EXPECT_EQ(timelineText(image.out), timelineText(host.out));
  EXPECT_NE(host.out.find("  core            host build\n"), std::string::npos) << host.out;
  EXPECT_EQ(host.out.find("instructions"), std::string::npos) << host.out;
  EXPECT_NE(image.out.find(std::string("  core            image ") + TW_IMAGE_PATH + "\n"), std::string::npos)
      << image.out;
  for (const char* figure : {"  instructions    ", "  deepest stack   ", " bytes\n", "Modlink_RXISR", "irq 0",
                             "min / median / max", "PASS: all 3 expectations hold"}) {
    EXPECT_NE(image.out.find(figure), std::string::npos) << figure << "\n" << image.out;
  }

  // Every instruction run: nothing is jumped over, and all of them emulated.
  const Result slow = cli({"--quiet", "--image", TW_IMAGE_PATH, "--no-skip", scenario});
  ASSERT_EQ(slow.code, kExitOk) << slow.err;
  EXPECT_NE(slow.out.find("(every instruction run, no fast-forward)"), std::string::npos) << slow.out;
  EXPECT_NE(slow.out.find(" s running (delay loops included), 0.000000 s idle"), std::string::npos)
      << slow.out;
  const auto executed = slow.out.find("  instructions    ");
  ASSERT_NE(executed, std::string::npos);
  std::istringstream counts(slow.out.substr(executed + 18));
  std::uint64_t ran = 0;
  std::uint64_t emulated = 0;
  std::string word;
  counts >> ran >> word >> emulated;
  EXPECT_GT(ran, 1000U);
  EXPECT_EQ(ran, emulated);
}

// Repeats the checks made on the host build, with the same expected figures: 0 pulses in 300 ms
// and 3 frames in 700 ms. A change that moves these numbers has to be made in both places.
TEST_F(Cli, ImageRunKeepsExitStatusAndOutputsOfTheNativeRun) {
  ASSERT_TRUE(fs::is_regular_file(TW_IMAGE_PATH)) << TW_IMAGE_PATH << " does not exist: build the arm preset";
  const Result fail = cli({"--quiet", "--image", TW_IMAGE_PATH, file("fail.yaml", kShortFail)});
  EXPECT_EQ(fail.code, kExitExpectation) << fail.err;
  EXPECT_NE(fail.out.find("FAIL  led_pulses: expected 3, got 0"), std::string::npos) << fail.out;

  const std::string scenario = file("s.yaml", kShortPass);
  const Result longer = cli({"--quiet", "--image", TW_IMAGE_PATH, "--duration", "700ms", scenario});
  EXPECT_EQ(longer.code, kExitExpectation) << longer.err;
  EXPECT_NE(longer.out.find("FAIL  frames: expected 1, got 3"), std::string::npos) << longer.out;

  const Result a = cli(
      {"--quiet", "--image", TW_IMAGE_PATH, "--events", path("a.jsonl"), "--vcd", path("a.vcd"), scenario});
  const Result b = cli(
      {"--quiet", "--image", TW_IMAGE_PATH, "--events", path("b.jsonl"), "--vcd", path("b.vcd"), scenario});
  ASSERT_EQ(a.code, kExitOk) << a.err;
  ASSERT_EQ(b.code, kExitOk) << b.err;
  const std::string events = slurp(path("a.jsonl"));
  EXPECT_NE(events.find("\"type\":\"frame\""), std::string::npos) << events;
  EXPECT_NE(slurp(path("a.vcd")).find("$var wire 1 % Tx_1 $end"), std::string::npos);
  EXPECT_EQ(events, slurp(path("b.jsonl")));
  EXPECT_EQ(slurp(path("a.vcd")), slurp(path("b.vcd")));
}

// A resumed breakpoint in a loop halts millions of times a simulated second:
// one line in the summary with the count, one event, whatever the length.
TEST_F(Cli, RepeatedHaltsAreOneLineWithTheirCount) {
  const std::string program = std::string(TW_EMU_PROGRAMS) + "/breakpoint_loop.elf";
  const std::string scenario = file("s.yaml", "duration: 10ms\nboard: {resume_breakpoints: true}\n");
  const Result r = cli({"--quiet", "--events", path("e.jsonl"), "--image", program, scenario});
  // The scenario allows breakpoints to be resumed but does not expect a halt, so the run still
  // fails.
  EXPECT_EQ(r.code, kExitExpectation) << r.err;
  // A line for each halt would go far beyond this bound, even in 10 ms.
  EXPECT_LT(r.out.size(), 4000U) << r.out;
  // The count of 1 is directly followed by its single entry, so one place is listed however often
  // it was hit.
  const auto line = r.out.find("  halts           1\n    breakpoint at ");
  ASSERT_NE(line, std::string::npos) << r.out;
  const std::string rest = r.out.substr(line);
  // The last halt falls in the final millisecond of the 10 ms run, so counting went on to the end
  // and did not stop at the first report.
  EXPECT_NE(rest.find(" times, the last at 0.009"), std::string::npos) << r.out;
  const std::string events = slurp(path("e.jsonl"));
  std::size_t halts = 0;
  // Each search starts one character past the last hit; starting at the hit itself would find it
  // again without end.
  for (auto at = events.find("\"type\":\"halt\""); at != std::string::npos;
       at = events.find("\"type\":\"halt\"", at + 1)) {
    ++halts;
  }
  EXPECT_EQ(halts, 1U) << events.substr(0, 2000);
}

// Firmware that writes where no register is, over and over: the run fails
// on it unless the scenario expects it, with one event for the place and the
// repeats counted in the summary.
TEST_F(Cli, AStrayAccessFailsTheRunUnlessExpected) {
  struct StrayCore final : board::Core {
    void run(board::Board& b) override {
      for (;;) {
        b.bus().write(0x40010085U, 0x5A, 8);  // the host transmitter's slot holds no control register
        b.sched().advanceBy(board::us(100));
        b.checkStop();
      }
    }
    std::string name() const override { return "stray"; }
  };
  CliEnvironment env;
  env.core = [](board::Board&) -> std::unique_ptr<board::Core> { return std::make_unique<StrayCore>(); };
  const auto runWith = [&](const std::string& scenario, const std::string& tag) {
    std::ostringstream out;
    std::ostringstream err;
    const int code =
        runCli({"--events", path(tag + ".jsonl"), "--report", path(tag + ".html"), scenario}, out, err, env);
    return Result{code, out.str(), err.str()};
  };

  const Result failed = runWith(file("plain.yaml", "duration: 10ms\n"), "plain");
  EXPECT_EQ(failed.code, kExitExpectation) << failed.out << failed.err;
  EXPECT_NE(
      failed.out.find("STRAY ACCESS: write of 0x5A (8 bits) to 0x40010085 in digital blocks: no register "
                      "there"),
      std::string::npos)
      << failed.out;
  EXPECT_NE(
      failed.out.find("  stray accesses  1 place\n    at 0.000000 s: write of 0x5A (8 bits) to 0x40010085 in "
                      "digital blocks: no register there  (100 times, the last at 0.009900 s)"),
      std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find(
                "FAIL: 1 of 3 expectations failed: the firmware made stray accesses (1 place with stray "
                "accesses"),
            std::string::npos)
      << failed.out;
  const std::string events = slurp(path("plain.jsonl"));
  std::size_t strays = 0;
  for (auto at = events.find("\"type\":\"stray_access\""); at != std::string::npos;
       at = events.find("\"type\":\"stray_access\"", at + 1)) {
    ++strays;
  }
  EXPECT_EQ(strays, 1U) << events;
  EXPECT_NE(events.find(R"("name":"no_stray_access","ok":false)"), std::string::npos) << events;
  EXPECT_NE(slurp(path("plain.html")).find("STRAY ACCESS: write of 0x5A"), std::string::npos);

  const Result expected =
      runWith(file("expected.yaml", "duration: 10ms\nexpect:\n  stray_accesses: 1\n"), "expected");
  EXPECT_EQ(expected.code, kExitOk) << expected.out << expected.err;
  EXPECT_EQ(slurp(path("expected.jsonl")).find("no_stray_access"), std::string::npos);
}

// Memory that runs out anywhere in the command is bad input, not a crash.
TEST_F(Cli, RunningOutOfMemoryIsAnError) {
  CliEnvironment env;
  // Throws while the core is being made, in the middle of the command and not in its option
  // parsing. The exception must be caught within runCli, since this test does not catch it.
  env.core = [](board::Board&) -> std::unique_ptr<board::Core> { throw std::bad_alloc(); };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runCli({"--quiet", file("s.yaml", kShortPass)}, out, err, env), kExitBadInput);
  // Compares the entire error text, so the message must be this one line with nothing before or
  // after it.
  EXPECT_EQ(err.str(), "tarnwick-sim: error: out of memory\n");
}

TEST_F(Cli, ShownBuiltInScenarioIsTheOneThatRuns) {
  const Result r = cli({"--show-default"});
  ASSERT_EQ(r.code, kExitOk);
  // Exact equality means that no heading or note is mixed in, so the output can be saved and used
  // as a scenario file.
  EXPECT_EQ(r.out, std::string(defaultScenarioText()));
  EXPECT_NO_THROW((void)parseScenario(r.out, "shown.yaml"));
}

// Several scenarios run in turn, each with its own output files; the exit
// status is the worst of them, and a scenario that cannot load does not stop
// the others.
TEST_F(Cli, SeveralScenariosRunInTurnAndTheWorstStatusWins) {
  const std::string pass = file("pass.yaml", kShortPass);
  const std::string fail = file("fail.yaml", kShortFail);
  const Result both = cli({"--quiet", "--events", path("run.jsonl"), pass, fail});
  EXPECT_EQ(both.code, kExitExpectation) << both.err;
  EXPECT_NE(both.out.find("PASS: all 3 expectations hold"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("FAIL: 1 of 4 expectations failed: led_pulses"), std::string::npos) << both.out;
  EXPECT_TRUE(fs::is_regular_file(path("run.pass.jsonl")));
  EXPECT_TRUE(fs::is_regular_file(path("run.fail.jsonl")));
  EXPECT_FALSE(fs::exists(path("run.jsonl")));

  const Result withMissing = cli({"--quiet", pass, path("absent.yaml"), fail});
  EXPECT_EQ(withMissing.code, kExitBadInput);
  EXPECT_NE(withMissing.err.find("No such file or directory"), std::string::npos) << withMissing.err;
  EXPECT_NE(withMissing.out.find("FAIL: 1 of 4 expectations failed"), std::string::npos) << withMissing.out;
}

// With the event log on standard output, standard output holds nothing else.
TEST_F(Cli, EventsOnStandardOutputPushTheTimelineToStandardError) {
  const Result r = cli({"--events", "-", file("s.yaml", kShortPass)});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::istringstream lines(r.out);
  std::size_t n = 0;
  bool sawExpect = false;
  for (std::string line; std::getline(lines, line); ++n) {
    const auto j = nlohmann::json::parse(line);  // throws on anything but JSON
    sawExpect = sawExpect || j["type"] == "expect";
  }
  EXPECT_GT(n, 5U);
  EXPECT_TRUE(sawExpect);
  EXPECT_NE(r.err.find("write 0x59 := 0x00 ACK"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PASS: all 3 expectations hold"), std::string::npos) << r.err;
}

TEST_F(Cli, AnswersNameTheirFrameAndReadsCarryNoValue) {
  // Names no scenario, so the built-in one runs, with its duration replaced by 3100 ms.
  const Result r = cli({"--quiet", "--duration", "3100ms", "--events", path("e.jsonl")});
  const std::string log = slurp(path("e.jsonl"));
  std::istringstream lines(log);
  std::vector<std::uint8_t> lastFrame;
  std::size_t reads = 0;
  std::size_t answers = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto j = nlohmann::json::parse(line);
    if (j["type"] == "frame") {
      // Remembers the latest frame, which the next answer has to name. This relies on the log
      // putting a frame ahead of its answer.
      lastFrame = j["bytes"].get<std::vector<std::uint8_t>>();
      if (j["kind"] == "read") {
        ++reads;
        EXPECT_FALSE(j.contains("value")) << line;
      }
    } else if (j["type"] == "answer") {
      ++answers;
      EXPECT_EQ(j["frame"].get<std::vector<std::uint8_t>>(), lastFrame) << line;
      // 0x06 is the ASCII ACK character; the flag must be true exactly when the answer's first
      // byte is that one.
      EXPECT_EQ(j["ack"].get<bool>(), j["bytes"][0] == 0x06) << line;
    }
  }
  // Without these lower bounds the checks inside the loop could pass by never being reached.
  EXPECT_GT(reads, 0U);
  EXPECT_GT(answers, 8U);
}

TEST_F(Cli, VersionAndJunitForCiSystems) {
  const Result v = cli({"--version"});
  EXPECT_EQ(v.code, kExitOk);
  EXPECT_EQ(v.out.rfind("tarnwick-sim " TW_PROJECT_VERSION " (commit ", 0), 0U) << v.out;
  // The commit the tree is at, as git names it.
  const std::string git = testing::findProgram({"git"});
  ASSERT_FALSE(git.empty()) << "git not on PATH";
  const std::string tree = fs::path(TW_SCENARIO_DIR).parent_path().parent_path().string();
  const testing::Finished head =
      testing::run({git, "-C", tree, "rev-parse", "--short=12", "HEAD"}, std::chrono::seconds(60));
  ASSERT_EQ(head.status, 0);
  EXPECT_NE(v.out.find("(commit " + head.out.substr(0, 12)), std::string::npos) << v.out << head.out;

  const Result r = cli({"--quiet", "--junit", path("results.xml"), file("pass.yaml", kShortPass),
                        file("fail.yaml", kShortFail)});
  EXPECT_EQ(r.code, kExitExpectation);
  const std::string xml = slurp(path("results.xml"));
  EXPECT_NE(xml.find(R"(<testsuites name="tarnwick-sim" tests="6" failures="1" errors="0")"),
            std::string::npos)
      << xml;
  // Grouped by the file's stem, each case with the run's time.
  EXPECT_TRUE(std::regex_search(
      xml, std::regex(R"re(<testcase name="led_pulses" classname="fail" time="0\.\d{6}">)re")))
      << xml;
  const std::string xmllint = testing::findProgram({"xmllint"});
  ASSERT_FALSE(xmllint.empty()) << "xmllint not on PATH";
  EXPECT_EQ(testing::run({xmllint, "--noout", "--schema", TW_JUNIT_XSD, path("results.xml")},
                         std::chrono::seconds(60))
                .status,
            0);
}

// A stray 0x06 covers the refusal of the 0x6E write: the firmware goes on
// and counts itself configured, and every output says that the module never
// wrote 0x6E; module_registers catches it, and fails where it wants the
// value the firmware meant to write.
TEST_F(Cli, AStrayAckShowsWhatTheModuleDidNotCarryOut) {
  const std::string scenario = slurp(std::string(TW_SCENARIO_DIR) + "/stray_ack.yaml");
  const std::string missed = "the module did not carry out the write of 0x6E";
  const auto runOutputs = [&](const std::string& tag, const std::string& text) {
    const Result r = cli({"--junit", path(tag + ".xml"), "--events", path(tag + ".jsonl"), "--report",
                          path(tag + ".html"), file(tag + ".yaml", text)});
    return r;
  };

  const Result held = runOutputs("held", scenario);
  EXPECT_EQ(held.code, kExitOk) << held.out << held.err;
  EXPECT_NE(held.out.find("write 0x6E := 0x00 NACK"), std::string::npos) << held.out;
  EXPECT_NE(
      held.out.find("configuration done as the firmware sees it: 8 writes taken as acknowledged; " + missed),
      std::string::npos)
      << held.out;
  EXPECT_EQ(held.out.find("all 8 writes acknowledged"), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("  configuration   done at "), std::string::npos) << held.out;
  EXPECT_NE(held.out.find(" as the firmware sees it; " + missed + "\n"), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("  ok    configured_by: "), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("  ok    module_registers: expected 0x6E = 0x55, "), std::string::npos) << held.out;

  std::string opposite = scenario;
  const std::size_t at = opposite.find("{0x6E: 0x55,");
  ASSERT_NE(at, std::string::npos);
  opposite.replace(at, 12, "{0x6E: 0x00,");
  const Result failed = runOutputs("failed", opposite);
  EXPECT_EQ(failed.code, kExitExpectation) << failed.out << failed.err;
  EXPECT_NE(
      failed.out.find("  FAIL  module_registers: expected 0x6E = 0x00, 0x54 = 0x06, 0xD3 = 0x04, 0x81 = "
                      "0x02, got 0x6E = 0x55, 0x54 = 0x06, 0xD3 = 0x04, 0x81 = 0x02"),
      std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("FAIL: 1 of 6 expectations failed: module_registers"), std::string::npos)
      << failed.out;

  // Shown like every expectation: a JUnit case, an event log line with the
  // values as integers, a row of the report.
  for (const auto& [tag, ok] : {std::pair{"held", true}, std::pair{"failed", false}}) {
    SCOPED_TRACE(tag);
    const std::string xml = slurp(path(std::string(tag) + ".xml"));
    const std::size_t testcase = xml.find("<testcase name=\"module_registers\"");
    ASSERT_NE(testcase, std::string::npos) << xml;
    EXPECT_EQ(xml.substr(testcase, xml.find('\n', testcase) - testcase).ends_with("/>"), ok) << xml;
    std::istringstream log(slurp(path(std::string(tag) + ".jsonl")));
    bool seen = false;
    for (std::string line; std::getline(log, line);) {
      const auto j = nlohmann::json::parse(line);
      if (j["type"] == "expect" && j["name"] == "module_registers") {
        seen = true;
        EXPECT_EQ(j["ok"], ok);
        EXPECT_EQ(j["registers"][0],
                  (nlohmann::json{{"reg", 0x6E}, {"wanted", ok ? 0x55 : 0x00}, {"got", 0x55}}));
        EXPECT_EQ(j["registers"].size(), 4U);
      }
    }
    EXPECT_TRUE(seen);
    const std::string page = slurp(path(std::string(tag) + ".html"));
    EXPECT_NE(page.find("\"name\":\"module_registers\""), std::string::npos);
  }
}

// The dump opens ready to read in GTKWave; a coarser timescale and the
// interrupt wires are the dump's options.
TEST_F(Cli, VcdComesWithAViewAndItsOptions) {
  const std::string s = file("s.yaml", kShortPass);
  ASSERT_EQ(cli({"--quiet", "--vcd", path("run.vcd"), s}).code, kExitOk);
  // The view is written without being asked for, next to the dump and under the same stem.
  const std::string view = slurp(path("run.gtkw"));
  // The dump is named by its absolute path, so the view does not depend on the directory it is
  // opened from.
  EXPECT_NE(view.find("[dumpfile] \"" + fs::absolute(path("run.vcd")).string() + "\""), std::string::npos)
      << view;
  EXPECT_NE(view.find("board.Tx_1"), std::string::npos) << view;

  ASSERT_EQ(cli({"--quiet", "--vcd", path("us.vcd"), "--vcd-timescale", "1us", "--vcd-irqs", s}).code,
            kExitOk);
  const std::string us = slurp(path("us.vcd"));
  EXPECT_NE(us.find("$timescale 1 us $end"), std::string::npos);
  EXPECT_NE(us.find("irq0_request $end"), std::string::npos);
  EXPECT_NE(us.find("irq12_active $end"), std::string::npos);
  // The radio port's receive interrupt ran for the first answer: its wires
  // went high (0x07 is '(' in the identifiers, after the 7 pins).
  EXPECT_NE(us.find("\n1(\n"), std::string::npos) << us.substr(0, 800);
  // ')' is the identifier right after '('. The newlines on both sides make the match a whole line,
  // that is, a change of this wire to 1.
  EXPECT_NE(us.find("\n1)\n"), std::string::npos) << us.substr(0, 800);
  // 300 ms is 300 000 units of 1 us.
  EXPECT_NE(us.find("\n#300000\n"), std::string::npos);
  EXPECT_NE(slurp(path("us.gtkw")).find("board.interrupts.irq0_request"), std::string::npos);

  const Result bad = cli({"--vcd", path("x.vcd"), "--vcd-timescale", "2ns", s});
  EXPECT_EQ(bad.code, kExitBadInput);
  EXPECT_NE(bad.err.find("--vcd-timescale must be 1ns, 10ns, 100ns or 1us"), std::string::npos) << bad.err;
  // The interrupt wires are part of the dump, so asking for them without --vcd is bad input.
  EXPECT_EQ(cli({"--vcd-irqs", s}).code, kExitBadInput);
}

}  // namespace
}  // namespace tw::sim
