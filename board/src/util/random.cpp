#include "tw/board/random.h"

namespace tw::board {

namespace {

// The high word of a 64 × 64-bit product, from 32-bit halves.
std::uint64_t mulHigh(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow = 0xFFFFFFFFULL;
  const std::uint64_t ll = (a & kLow) * (b & kLow);
  const std::uint64_t lh = (a & kLow) * (b >> 32);
  const std::uint64_t hl = (a >> 32) * (b & kLow);
  const std::uint64_t hh = (a >> 32) * (b >> 32);
  const std::uint64_t mid = (ll >> 32) + (lh & kLow) + (hl & kLow);
  return hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

}  // namespace

std::uint64_t RandomStream::between(std::uint64_t lo, std::uint64_t hi, std::uint64_t key) const {
  if (hi <= lo) {
    return lo;
  }
  const std::uint64_t span = hi - lo + 1;  // 0: the whole range of words
  // The word scaled to the span: biased by at most span / 2^64, far below
  // anything a run can show.
  return span == 0 ? word(key) : lo + mulHigh(word(key), span);
}

}  // namespace tw::board
