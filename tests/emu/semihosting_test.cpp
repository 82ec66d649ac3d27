// Semihosting on the emulated CPU: each call a test image may make, what the
// console receives, what r0 answers, and how an exit ends the run.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emu_rig.h"

namespace emu_test {
namespace {

constexpr std::uint32_t kFailed = 0xFFFFFFFFU;

struct SemihostCase {
  const char* name;
  std::uint32_t selector;
  std::string console;
  std::vector<std::uint32_t> answers;  // r0 after each call that answers
  std::optional<std::int32_t> exitStatus;
  const char* halt;  // part of the halt's message, for a call refused
  friend std::ostream& operator<<(std::ostream& os, const SemihostCase& c) { return os << c.name; }
};

const SemihostCase kCases[] = {
    // The handle of :tt, nothing left unwritten, a terminal, no file, ENOENT.
    {"console calls and a normal exit", 0, "<console>\nwritten\n", {1, 0, 1, kFailed, 2}, 0, nullptr},
    {"extended exit with a status", 1, "", {}, 7, nullptr},
    {"exit for a run-time error", 2, "", {}, 1, nullptr},
    {"a call not offered", 3, "", {}, std::nullopt, "semihosting call 0x10 (SYS_CLOCK) is not offered"},
    {"a string outside memory",
     4,
     "",
     {},
     std::nullopt,
     "semihosting SYS_WRITE0: the string at 0x30000000 is not in flash or SRAM"},
    // All 8 bytes unwritten, EBADF, and the console still a terminal.
    {"a handle that is not the console", 5, "", {8, 9, 1}, 0, nullptr},
};

class Semihosting : public ::testing::TestWithParam<SemihostCase> {};

TEST_P(Semihosting, CallsAnswerAndExitsEndTheRun) {
  const SemihostCase& c = GetParam();
  Rig rig("semihosting", EmuOptions{.semihosting = true});
  std::string console;
  rig.board.setConsole([&console](std::string_view text) { console += text; });
  rig.probe.set(0, c.selector);
  const RunResult res = rig.run(ms(10));
  EXPECT_EQ(console, c.console);
  std::vector<std::uint32_t> answers;
  for (const Probe::Write& w : rig.probe.at(4)) {
    answers.push_back(w.value);
  }
  EXPECT_EQ(answers, c.answers);
  EXPECT_EQ(res.exitStatus, c.exitStatus);
  if (c.exitStatus) {
    EXPECT_EQ(res.reason, StopReason::Exited);
    EXPECT_TRUE(res.halts.empty()) << res.halts.front().what;
    EXPECT_TRUE(rig.probe.at(8).empty()) << "the program went on after its exit";
    EXPECT_LT(res.endTime, ms(1)) << "the run ends at the exit, not at its duration";
  } else {
    EXPECT_EQ(res.reason, StopReason::Halt);
    ASSERT_EQ(res.halts.size(), 1U);
    EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint);
    EXPECT_NE(res.halts[0].what.find(c.halt), std::string::npos) << res.halts[0].what;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, Semihosting, ::testing::ValuesIn(kCases));

TEST(SemihostingOff, TheCallIsABreakpointLikeAnyOther) {
  Rig rig("semihosting");
  std::string console;
  rig.board.setConsole([&console](std::string_view text) { console += text; });
  const RunResult res = rig.run(ms(10));
  EXPECT_EQ(console, "");
  EXPECT_FALSE(res.exitStatus);
  ASSERT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint);
  EXPECT_NE(res.halts[0].what.find("breakpoint #171"), std::string::npos) << res.halts[0].what;
  EXPECT_EQ(res.halts[0].code, 3U) << "r0 held SYS_WRITEC";
}

}  // namespace
}  // namespace emu_test
