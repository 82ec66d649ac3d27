// Progress on a terminal: a line for runs that take a while, a bar for
// sweeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "tw/sim/runner.h"

namespace tw::sim {

// Follows the board's events only, so it changes nothing in the run.
class Progress final : public RunObserver {
 public:
  Progress(std::ostream& err, Cycles duration);
  void onEvent(const board::Event& e) override;
  void onEnd(Cycles end) override;

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  Cycles duration_;
  Clock::time_point start_;
  Clock::time_point lastShown_;
  std::uint64_t calls_ = 0;
  bool shown_ = false;
};

// The sweep's bar, drawn over itself: seeds done of `total`, and how many
// failed.
std::string progressBar(std::uint64_t done, std::uint64_t total, std::uint64_t failed);

}  // namespace tw::sim
