// Instructions per run of one interrupt handler, over a run of any length,
// in constant space: runs, minimum, maximum, total and a histogram for the
// median.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tw::board {

class RunCounts {
 public:
  // Counts below this have a bucket each; above, every power of two is split
  // into kSubBuckets log-spaced buckets.
  static constexpr std::uint64_t kExact = 256;
  static constexpr std::size_t kSubBuckets = 16;

  void add(std::uint64_t instructions);

  std::uint64_t runs() const { return runs_; }
  std::uint64_t min() const { return runs_ == 0 ? 0 : min_; }
  std::uint64_t max() const { return max_; }
  std::uint64_t total() const { return total_; }
  // The count of the run at rank runs / 2 in ascending order (for an even
  // number of runs the upper of the two middle ones): exact when that run
  // took fewer than kExact instructions; otherwise the lower bound of its
  // bucket, at most 1/kSubBuckets below the true value; never outside
  // [min, max]. 0 without runs.
  std::uint64_t median() const;

 private:
  static constexpr unsigned kExactBits = 8;  // log2(kExact)
  static constexpr unsigned kSubBits = 4;    // log2(kSubBuckets)
  static_assert(std::uint64_t{1} << kExactBits == kExact);
  static_assert(std::size_t{1} << kSubBits == kSubBuckets);
  static constexpr std::size_t kBuckets = kExact + (64 - kExactBits) * kSubBuckets;

  static std::size_t bucketOf(std::uint64_t n);
  static std::uint64_t lowerBound(std::size_t bucket);

  std::uint64_t runs_ = 0;
  std::uint64_t min_ = 0;
  std::uint64_t max_ = 0;
  std::uint64_t total_ = 0;
  std::array<std::uint64_t, kBuckets> buckets_{};
};

}  // namespace tw::board
