#include "tw/board/run_counts.h"

#include <algorithm>
#include <bit>

namespace tw::board {

std::size_t RunCounts::bucketOf(std::uint64_t n) {
  if (n < kExact) {
    return static_cast<std::size_t>(n);
  }
  const auto exponent = static_cast<unsigned>(std::bit_width(n)) - 1U;  // kExactBits to 63
  const std::uint64_t sub = (n >> (exponent - kSubBits)) & (kSubBuckets - 1U);
  return static_cast<std::size_t>(kExact + (exponent - kExactBits) * kSubBuckets + sub);
}

std::uint64_t RunCounts::lowerBound(std::size_t bucket) {
  if (bucket < kExact) {
    return bucket;
  }
  const std::size_t above = bucket - kExact;
  const auto exponent = static_cast<unsigned>(above / kSubBuckets) + kExactBits;
  const std::uint64_t sub = above % kSubBuckets;
  return (kSubBuckets + sub) << (exponent - kSubBits);
}

void RunCounts::add(std::uint64_t instructions) {
  min_ = runs_ == 0 ? instructions : std::min(min_, instructions);
  max_ = std::max(max_, instructions);
  ++runs_;
  total_ += instructions;
  ++buckets_[bucketOf(instructions)];
}

std::uint64_t RunCounts::median() const {
  if (runs_ == 0) {
    return 0;
  }
  const std::uint64_t rank = runs_ / 2;
  std::uint64_t below = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    below += buckets_[b];
    if (below > rank) {
      return std::clamp(lowerBound(b), min_, max_);
    }
  }
  return max_;
}

}  // namespace tw::board
