// The random choices of a run, all from its seed. Each consumer (a fault
// entry, a timing range) has its own stream, named, so that adding one
// random fault leaves the choices of every other where they were. A draw is
// a pure function of the seed, the stream and a key the consumer gives it
// (which frame, which delivery, which character): a consumer that is asked
// once more somewhere, say by a poll repeated one time more, does not shift
// the draws of everything after it. The arithmetic is written out (the
// mixing function of splitmix64, integer range mapping), so that a run
// does not depend on the standard library's generators or distributions.
#pragma once

#include <cstdint>
#include <string_view>

#include "tw/board/time.h"

namespace tw::board {

// splitmix64's output function: a bijection of 64-bit words in which every
// input bit reaches every output bit.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// One key from several parts, in order.
constexpr std::uint64_t combineKey(std::uint64_t key, std::uint64_t part) {
  return mix64(key ^ (part + 0x9E3779B97F4A7C15ULL + (key << 6) + (key >> 2)));
}

// FNV-1a of a name or of bytes.
constexpr std::uint64_t hashBytes(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : bytes) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  return h;
}

class RandomStream {
 public:
  RandomStream() = default;
  RandomStream(std::uint64_t seed, std::string_view name)
      : base_(mix64(hashBytes(name) ^ mix64(seed + 0x9E3779B97F4A7C15ULL))) {}

  // The key-th word of a splitmix64 sequence started at this stream's base.
  std::uint64_t word(std::uint64_t key) const {
    ++draws_;
    return mix64(base_ + (key + 1) * 0x9E3779B97F4A7C15ULL);
  }
  // Words drawn so far; no draw depends on it. A run's state before its
  // first draw is the same whatever its seed.
  std::uint64_t draws() const { return draws_; }
  // Uniform in [0, 1), in steps of 2^-53.
  double unit(std::uint64_t key) const { return static_cast<double>(word(key) >> 11) * 0x1.0p-53; }
  // True with probability p (always for 1, never for 0).
  bool chance(double p, std::uint64_t key) const { return unit(key) < p; }
  // Uniform in [lo, hi], both included; a real number in [lo, hi).
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi, std::uint64_t key) const;
  double betweenReal(double lo, double hi, std::uint64_t key) const { return lo + (hi - lo) * unit(key); }

 private:
  std::uint64_t base_ = 0;
  mutable std::uint64_t draws_ = 0;
};

}  // namespace tw::board
