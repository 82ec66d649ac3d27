// One scenario run for one seed after another on one board. A run's state
// before its first random choice is the same whatever its seed, so on the
// emulated CPU the runs after the first start from a snapshot taken before
// that choice, with the new seed's random streams, rather than from
// power-up: their results are those of runs from power-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim {

class SeedRunner {
 public:
  // `share` false: every run from power-up, as runScenario makes it.
  SeedRunner(const Scenario& s, std::optional<Cycles> duration, CoreFactory makeCore, bool share = true);
  ~SeedRunner();
  SeedRunner(const SeedRunner&) = delete;
  SeedRunner& operator=(const SeedRunner&) = delete;

  // Throws std::exception when the run cannot start, as runScenario does;
  // the observers follow the run as runScenario's do.
  RunOutcome run(std::uint64_t seed, const std::vector<RunObserver*>& observers = {});
  // Whether the last run started from the shared snapshot.
  bool lastShared() const { return lastShared_; }

 private:
  struct Shared;
  const Scenario& scenario_;
  std::optional<Cycles> duration_;
  CoreFactory makeCore_;
  bool share_;
  std::unique_ptr<Shared> shared_;
  bool lastShared_ = false;
};

}  // namespace tw::sim
