// The target backend's platform services on the emulated CPU, from the test
// image that calls each in the states where it differs: the delay loop's
// passes, CyDelay's pieces, nested sections from either mask, vectors and
// priorities in and out of range, and the halt.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "emu_rig.h"

namespace emu_test {
namespace {

constexpr std::uint32_t kMark = 0x00;
constexpr std::uint32_t kReport = 0x04;

// As the image has them.
const std::vector<std::uint32_t> kCycles{0, 1, 2, 3, 4, 5, 6, 7, 480, 0xFFFFFFFEU, 0xFFFFFFFFU};
const std::vector<std::uint32_t> kMs{1, 32767, 32768, 32769, 400000};
constexpr std::uint32_t kDelayPieceMs = 32768;
constexpr std::uint8_t kHaltReason = 0x5A;

// One run of the image for all the tests: about 15 simulated minutes of
// waits, fast-forwarded.
struct ProbeRun {
  ProbeRun()
      : board(config()), probe(board), core(TW_PLATFORM_PROBE_IMAGE_PATH, tw::sim::tarnwickOptions(true)) {
    board.bus().map(kProbeBase, 0x100, probe, "test probe");
    result = board.run(core, ms(20LL * 60 * 1000));
  }
  static BoardConfig config() {
    BoardConfig c;
    c.resumeBreakpoints = true;
    return c;
  }
  std::uint32_t symbol(const char* name) const {
    const ElfSymbol* s = core.image().symbol(name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr ? s->value : 0;
  }
  std::uint32_t vector(unsigned entry) const {
    return core.readWord((symbol("CyRamVectors") & ~1U) + 4 * entry).value_or(0);
  }

  Board board;
  Probe probe;
  EmuCore core;
  RunResult result;
};

class EmuPlatformProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::filesystem::exists(TW_PLATFORM_PROBE_IMAGE_PATH)) {
      run_ = new ProbeRun;
    }
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(run_, nullptr)
        << "the test image " << TW_PLATFORM_PROBE_IMAGE_PATH
        << " does not exist: build the arm preset first, or point TW_PLATFORM_PROBE_IMAGE at it";
  }
  // Time from each mark to the next.
  static std::vector<Cycles> spans() {
    const auto marks = run_->probe.at(kMark);
    std::vector<Cycles> out;
    for (std::size_t i = 1; i < marks.size(); ++i) {
      out.push_back(marks[i].t - marks[i - 1].t);
    }
    return out;
  }
  static ProbeRun* run_;
};

ProbeRun* EmuPlatformProbe::run_ = nullptr;

TEST_F(EmuPlatformProbe, DelayCyclesRunsWholePassesOfFourRounded) {
  const std::vector<Cycles> s = spans();
  ASSERT_EQ(s.size(), kCycles.size() + kMs.size());
  // Against the call of one pass, so that the call and the loop around it
  // drop out: every further pass is four cycles.
  const Cycles onePass = s[4];
  for (std::size_t i = 0; i < kCycles.size(); ++i) {
    SCOPED_TRACE(kCycles[i]);
    const Cycles passes = (Cycles{kCycles[i]} + 2) / 4;
    if (passes == 0) {
      EXPECT_LE(s[i], onePass) << "returns at once";
    } else {
      EXPECT_EQ(s[i], onePass + 4 * (passes - 1));
    }
  }
}

TEST_F(EmuPlatformProbe, DelayWaitsItsMillisecondsAcrossPieces) {
  const std::vector<Cycles> s = spans();
  ASSERT_EQ(s.size(), kCycles.size() + kMs.size());
  for (std::size_t i = 0; i < kMs.size(); ++i) {
    SCOPED_TRACE(kMs[i]);
    const Cycles want = Cycles{kMs[i]} * kCyclesPerMs;
    // Each piece costs its call and its loop; a millisecond is 24 000.
    const Cycles slack = 100 * (kMs[i] / kDelayPieceMs + 1);
    const Cycles got = s[kCycles.size() + i];
    EXPECT_GE(got, want);
    EXPECT_LE(got, want + slack) << "got " << got;
  }
}

TEST_F(EmuPlatformProbe, SectionsNestAndRestoreTheMaskTheyFound) {
  const auto reports = run_->probe.at(kReport);
  ASSERT_GE(reports.size(), 6U);
  const struct {
    std::uint32_t value;
    bool masked;
  } want[] = {{0, true}, {1, true}, {0xB0, true}, {0xA0, false}, {1, true}, {0xC0, true}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].value, want[i].value);
    EXPECT_EQ(reports[i].primask, want[i].masked);
  }
}

TEST_F(EmuPlatformProbe, VectorsInRangeAndResumedPastIt) {
  const auto reports = run_->probe.at(kReport);
  ASSERT_GE(reports.size(), 8U);
  const std::uint32_t dflt = run_->symbol("IntDefaultHandler");
  const std::uint32_t handler = run_->symbol("PlatformProbe_Handler");
  // Each call returned the entry's old value and left the new one.
  EXPECT_EQ(reports[6].value, dflt);
  EXPECT_EQ(reports[7].value, dflt);
  EXPECT_EQ(run_->vector(47), handler);
  EXPECT_EQ(run_->vector(29), handler);
  EXPECT_EQ(run_->vector(16), dflt);
}

TEST_F(EmuPlatformProbe, PrioritiesInRangeAndResumedPastIt) {
  const Nvic& nvic = run_->board.nvic();
  EXPECT_EQ(nvic.priorityByte(7), 3U << 5);
  EXPECT_EQ(nvic.priorityByte(1), 2U << 5);
  EXPECT_EQ(nvic.priorityByte(5), 1U << 5);
  EXPECT_EQ(nvic.priorityByte(0), 0U);
}

// Three calls past their range and the halt itself, each a breakpoint with
// its reason; resumed each time, the image reaches its closing loop, which
// nothing leaves.
TEST_F(EmuPlatformProbe, HaltsBreakWithTheirReasonAndResume) {
  const std::vector<HaltRecord>& halts = run_->result.halts;
  ASSERT_EQ(halts.size(), 3U);
  // Halts of one kind, cause and code are one record.
  EXPECT_EQ(halts[0].kind, HaltKind::Breakpoint);
  EXPECT_EQ(halts[0].code, 0U);
  EXPECT_EQ(halts[0].count, 3U);
  EXPECT_EQ(halts[1].kind, HaltKind::Breakpoint);
  EXPECT_EQ(halts[1].code, kHaltReason);
  EXPECT_EQ(halts[1].count, 1U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(halts[i].what.find("breakpoint #1"), std::string::npos) << halts[i].what;
  }
  EXPECT_EQ(halts[2].kind, HaltKind::Hang) << halts[2].what;
  EXPECT_NE(halts[2].what.find("main"), std::string::npos) << halts[2].what;
  const auto reports = run_->probe.at(kReport);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().value, 0xE0U);
  EXPECT_LT(reports.back().t, halts[2].t);
}

}  // namespace
}  // namespace emu_test
