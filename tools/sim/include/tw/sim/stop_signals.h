// SIGINT and SIGTERM while runs go on: the first one is caught, the run under
// way ends at its next event, its outputs are finished with what it reached
// and marked as interrupted, no further run starts, and the program then ends
// by that signal as if it had not been caught. A second one ends the program
// at once.
#pragma once

#include <csignal>
#include <string>

#include "tw/sim/runner.h"

namespace tw::sim {

// Catches both signals while it lives; the handlers before it come back
// after it.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction interrupt_ {};
  struct sigaction terminate_ {};
};

// The signal caught since the last StopSignals began, or 0.
int caughtStopSignal();
// "SIGINT", "SIGTERM".
std::string signalName(int signal);
// Ends the program by the caught signal, its handling back to the default;
// returns when none was caught.
void endByCaughtStopSignal();

// Ends the run it follows at its next event once a stop signal is caught.
class StopOnSignal final : public RunObserver {
 public:
  void onStart(board::Board& board) override { board_ = &board; }
  void onEvent(const board::Event& e) override;

 private:
  board::Board* board_ = nullptr;
};

}  // namespace tw::sim
