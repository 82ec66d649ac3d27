/*
 * Checks the run-length statistics against figures worked out directly from the full list of runs.
 * Each case feeds its values one by one into a fresh RunCounts and compares count, extremes and
 * total exactly. The median must be exact for small values, but for larger ones may fall short by
 * a bounded share.
 */
#include "tw/board/run_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tw::board {
namespace {

// The run at rank size / 2 in ascending order, as the figures define it.
std::uint64_t sortedMedian(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  // For {5, 1} this is index 1 of {1, 5}, so 5.
  return v[v.size() / 2];
}

// A fixed pseudo-random sequence in [lo, hi].
std::vector<std::uint64_t> values(std::size_t n, std::uint64_t lo, std::uint64_t hi) {
  std::vector<std::uint64_t> out;
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < n; ++i) {
    // A xorshift step; the state must never be 0, or it would stay 0.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out.push_back(lo + x % (hi - lo + 1));
  }
  return out;
}

TEST(RunCounts, NoRunsIsAllZero) {
  const RunCounts c;
  EXPECT_EQ(c.runs(), 0U);
  EXPECT_EQ(c.min(), 0U);
  EXPECT_EQ(c.median(), 0U);
  EXPECT_EQ(c.max(), 0U);
  EXPECT_EQ(c.total(), 0U);
}

TEST(RunCounts, MedianIsExactForSmallCountsAndCloseBelowForLargeOnes) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> runs;
    bool exact;
  } cases[] = {
      {"one run", {37}, true},
      {"odd number of runs", {12, 8, 10}, true},
      {"even number: the upper middle one", {5, 1}, true},
      {"zero instructions", {0, 0, 3}, true},
      {"the last exact bucket", {255, 255, 1}, true},
      {"many small runs", values(10'001, 0, RunCounts::kExact - 1), true},
      {"one bucket above the exact ones", {256, 257, 271}, false},
      {"many large runs", values(10'000, 1'000, 1'000'000'000), false},
      {"the top power of two", {0, (std::uint64_t{1} << 63) + 12'345}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunCounts counts;
    for (const std::uint64_t n : c.runs) {
      counts.add(n);
    }
    EXPECT_EQ(counts.runs(), c.runs.size());
    EXPECT_EQ(counts.min(), *std::min_element(c.runs.begin(), c.runs.end()));
    EXPECT_EQ(counts.max(), *std::max_element(c.runs.begin(), c.runs.end()));
    EXPECT_EQ(counts.total(), std::accumulate(c.runs.begin(), c.runs.end(), std::uint64_t{0}));
    const std::uint64_t want = sortedMedian(c.runs);
    if (c.exact) {
      EXPECT_EQ(counts.median(), want);
    } else {
      EXPECT_LE(counts.median(), want);
      // The median may lie below the true one by at most one part in kSubBuckets, and never above
      // it.
      EXPECT_GE(counts.median(), want - want / RunCounts::kSubBuckets);
      // For {256, 257, 271} the estimate may drop below 257 but not below the smallest run, 256.
      EXPECT_GE(counts.median(), counts.min());
    }
  }
}

}  // namespace
}  // namespace tw::board
