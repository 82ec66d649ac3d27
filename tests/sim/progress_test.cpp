// The sweep's progress bar: as full as the share of seeds done, never wider
// than its frame, drawn over itself.
#include "tw/sim/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::sim {
namespace {

TEST(ProgressBar, FillsWithTheShareOfSeedsDone) {
  const std::string empty(30, '.');
  const struct {
    const char* what;
    std::uint64_t done, total, failed;
    std::string bar;
  } cases[] = {
      {"nothing done", 0, 10, 0, "\r[" + empty + "] 0/10 seeds, 0 failed "},
      {"a third, rounded down", 1, 3, 1,
       "\r[" + std::string(10, '#') + std::string(20, '.') + "] 1/3 seeds, 1 failed "},
      {"all but one of many", 999'999, 1'000'000, 0,
       "\r[" + std::string(29, '#') + "." + "] 999999/1000000 seeds, 0 failed "},
      {"all done", 7, 7, 7, "\r[" + std::string(30, '#') + "] 7/7 seeds, 7 failed "},
      {"no seeds at all", 0, 0, 0, "\r[" + std::string(30, '#') + "] 0/0 seeds, 0 failed "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(progressBar(c.done, c.total, c.failed), c.bar);
  }
}

}  // namespace
}  // namespace tw::sim
