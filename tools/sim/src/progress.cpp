// Progress on a terminal: the run's line and the sweep's bar.
#include "tw/sim/progress.h"

#include <cstdio>
#include <string>

namespace tw::sim {

namespace {
// Measured in wall time, so a run that is over sooner prints no line at all.
constexpr auto kQuietFor = std::chrono::seconds(2);
constexpr auto kEvery = std::chrono::milliseconds(250);
}  // namespace

// lastShown_ copies start_, so start_ has to be declared before it in the class.
Progress::Progress(std::ostream& err, Cycles duration)
    : err_(err), duration_(duration), start_(Clock::now()), lastShown_(start_) {}

// The mask lets every 64th call through to the clock. The line moves only when events come.
void Progress::onEvent(const board::Event& e) {
  // Reading the clock on every event would cost more than the event.
  if ((++calls_ & 0x3FU) != 0) {
    return;
  }
  const auto now = Clock::now();
  if (now - start_ < kQuietFor || now - lastShown_ < kEvery) {
    return;
  }
  lastShown_ = now;
  const double wall = std::chrono::duration<double>(now - start_).count();
  const double sim = board::toSeconds(e.t);
  const double total = board::toSeconds(duration_);
  char line[128];
  std::snprintf(line, sizeof line, "\r  %.1f s of %.1f s simulated (%.0f%%), %.0fx real time ", sim, total,
                total > 0 ? 100.0 * sim / total : 0.0, wall > 0 ? sim / wall : 0.0);
  err_ << line << std::flush;
  shown_ = true;
}

// Wipes the line only if one was drawn; otherwise no escape codes reach the output.
void Progress::onEnd(Cycles /*end*/) {
  if (shown_) {
    err_ << "\r\033[K" << std::flush;
  }
}

// Whole cells only: 7 of 20 seeds fill 7 * 30 / 20 = 10 of 30. An empty sweep shows a full bar.
// `done` must not exceed `total`, or the count of dots would go negative and turn into a huge
// length.
std::string progressBar(std::uint64_t done, std::uint64_t total, std::uint64_t failed) {
  constexpr int kWidth = 30;
  const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
  return "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(done) + "/" +
         std::to_string(total) + " seeds, " + std::to_string(failed) + " failed ";
}

}  // namespace tw::sim
