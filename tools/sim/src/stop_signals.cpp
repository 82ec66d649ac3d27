// SIGINT and SIGTERM: caught once, so that a stopped run still leaves its outputs.
#include "tw/sim/stop_signals.h"

#include <atomic>

namespace tw::sim {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int signal) { caught.store(signal); }

}  // namespace

StopSignals::StopSignals() {
  caught.store(0);
  struct sigaction action {};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  // The second signal finds the default again and ends the program: the
  // way out when finishing the outputs takes too long.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  sigaction(SIGINT, &action, &interrupt_);
  sigaction(SIGTERM, &action, &terminate_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &interrupt_, nullptr);
  sigaction(SIGTERM, &terminate_, nullptr);
}

int caughtStopSignal() { return caught.load(); }

std::string signalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal);
}

void endByCaughtStopSignal() {
  const int signal = caught.load();
  if (signal == 0) {
    return;
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void StopOnSignal::onEvent(const board::Event& /*e*/) {
  if (board_ != nullptr && caught.load(std::memory_order_relaxed) != 0) {
    board_->requestStop(board::StopReason::Requested);
  }
}

}  // namespace tw::sim
