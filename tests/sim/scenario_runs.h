// The repository's scenarios as cases of a parameterised test, and a run
// that keeps every event it made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim::testing {

struct ScenarioCase {
  std::string name;
  std::string path;                   // empty: the built-in scenario
  std::optional<std::uint64_t> seed;  // the scenario's own when empty
  friend void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }
};

// The built-in scenario, then every file of tests/scenarios in name order.
inline std::vector<ScenarioCase> repositoryScenarios() {
  std::vector<ScenarioCase> cases{{"built_in", "", std::nullopt}};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TW_SCENARIO_DIR)) {
    if (entry.path().extension() == ".yaml") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    cases.push_back({f.stem().string(), f.string(), std::nullopt});
  }
  return cases;
}

inline Scenario loadCase(const ScenarioCase& c) {
  return c.path.empty() ? defaultScenario() : loadScenarioFile(c.path);
}

// A test name from the case's: letters, digits and underscores.
inline std::string scenarioCaseName(const ::testing::TestParamInfo<ScenarioCase>& info) {
  std::string n = info.param.name;
  std::replace_if(
      n.begin(), n.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) == 0; }, '_');
  return n;
}

struct RecordedRun {
  RunOutcome outcome;
  std::vector<board::Event> events;
};

inline RecordedRun runRecorded(const Scenario& s, const DurationAndSeed& run, const CoreFactory& core) {
  struct Recording final : RunObserver {
    void onEvent(const board::Event& e) override { events.push_back(e); }
    std::vector<board::Event> events;
  } rec;
  RecordedRun r;
  r.outcome = runScenario(s, run, core, {&rec});
  r.events = std::move(rec.events);
  return r;
}

// With the scenario's own duration and seed.
inline RecordedRun runRecorded(const Scenario& s, const CoreFactory& core) {
  return runRecorded(s, durationAndSeedFor(s, std::nullopt, std::nullopt), core);
}

}  // namespace tw::sim::testing
