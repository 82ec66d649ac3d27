// The host build's cycle table is measured on the image over these same
// scenarios, the first seconds of each: every step the host build makes in
// any of them, whole hours included, has to be one the image made after the
// same steps. A step it did not (a table from another firmware, a path the
// measuring runs never took) would be charged from a shorter context, or at
// 4 cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scenario_runs.h"
#include "tw/board/cycle_table.h"
#include "tw/board/host_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim::testing {
namespace {

using board::Board;

// The host build, its counts kept once the run is over.
struct Counts {
  std::uint64_t accesses = 0;
  std::uint64_t shortened = 0;
  std::uint64_t unmeasured = 0;
};

class CountingCore final : public board::Core {
 public:
  CountingCore(Board& b, Counts& out) : fw_(b), out_(out) {}
  ~CountingCore() override { out_ = {fw_.accesses(), fw_.shortenedSteps(), fw_.unmeasuredSteps()}; }
  CountingCore(const CountingCore&) = delete;
  CountingCore& operator=(const CountingCore&) = delete;
  void run(Board& b) override { fw_.run(b); }
  std::string name() const override { return fw_.name(); }

 private:
  board::HostFirmware fw_;
  Counts& out_;
};

class CycleCoverage : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(CycleCoverage, EveryStepIsKnownAfterTheStepsBeforeIt) {
  ASSERT_NE(board::CycleTable::besideLibrary(board::HostFirmware::defaultLibraryPath()), nullptr)
      << "the host build has no cycle table beside its library: it is measured on the image at build time";
  const Scenario s = loadCase(GetParam());
  Counts counts;
  (void)runScenario(s, durationAndSeedFor(s, std::nullopt, std::nullopt),
                    [&counts](Board& b) { return std::make_unique<CountingCore>(b, counts); }, {});
  EXPECT_GT(counts.accesses, 0U);
  EXPECT_EQ(counts.shortened, 0U) << "of " << counts.accesses << " accesses";
  EXPECT_EQ(counts.unmeasured, 0U);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CycleCoverage, ::testing::ValuesIn(repositoryScenarios()),
                         scenarioCaseName);

}  // namespace
}  // namespace tw::sim::testing
