// The random streams a run draws from: splitmix64 as published, one stream
// per name and seed, draws that depend on their key alone.
#include "tw/board/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

using namespace tw::board;

TEST(RandomStream, IsSplitmix64AsPublished) {
  // The reference sequence of splitmix64 started at 0: a change of the
  // arithmetic would change every seeded run.
  const RandomStream zero;
  // The state of splitmix64 advances by a constant, so word k can be computed from its index
  // without the words before it.
  EXPECT_EQ(zero.word(0), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(zero.word(1), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(zero.word(2), 0x06C45D188009454FULL);
  EXPECT_EQ(zero.word(3), 0xF88BB8A8724C81ECULL);
}

// Compares 64 words position by position. Streams that differ in seed or name must share none; the
// seeds are fixed, so the outcome is the same on every run.
TEST(RandomStream, SeedAndNameMakeTheStream) {
  const RandomStream a(1, "refusals/0");
  const struct {
    const char* what;
    RandomStream other;
    bool same;
  } cases[] = {
      {"same seed, same name", RandomStream(1, "refusals/0"), true},
      {"another seed", RandomStream(2, "refusals/0"), false},
      {"seed 0", RandomStream(0, "refusals/0"), false},
      {"another entry", RandomStream(1, "refusals/1"), false},
      {"another consumer", RandomStream(1, "answer_delay"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int equal = 0;
    for (std::uint64_t k = 0; k < 64; ++k) {
      equal += a.word(k) == c.other.word(k) ? 1 : 0;
    }
    EXPECT_EQ(equal, c.same ? 64 : 0);
  }
}

TEST(RandomStream, DrawsDependOnTheirKeyAlone) {
  const RandomStream s(7, "answer_delay");
  // Taken before a thousand other draws and compared after them: a generator that kept a position
  // would give a different word.
  const std::uint64_t later = s.word(1000);
  for (std::uint64_t k = 0; k < 1000; ++k) {
    (void)s.word(k);
  }
  EXPECT_EQ(s.word(1000), later);
  EXPECT_NE(s.word(1000), s.word(1001));
}

TEST(RandomStream, RangesHoldTheirBoundsAndFillThem) {
  const RandomStream s(3, "r");
  std::set<std::uint64_t> seen;
  for (std::uint64_t k = 0; k < 2000; ++k) {
    const std::uint64_t v = s.between(10U, 19U, k);
    ASSERT_GE(v, 10U);
    ASSERT_LE(v, 19U);
    seen.insert(v);
    // The real range leaves out its upper bound, while the integer range above includes it.
    const double d = s.betweenReal(-0.015, 0.015, k);
    ASSERT_GE(d, -0.015);
    ASSERT_LT(d, 0.015);
    const double u = s.unit(k);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  // All ten values from 10 to 19 turned up, both ends included.
  EXPECT_EQ(seen.size(), 10U);
  EXPECT_EQ(s.between(5U, 5U, 0), 5U);
  // The whole range of words.
  EXPECT_EQ(s.between(0, UINT64_MAX, 9), s.word(9));
}

TEST(RandomStream, ChanceComesAboutAsOftenAsAsked) {
  const RandomStream s(11, "chance");
  for (const double p : {0.0, 0.05, 0.5, 1.0}) {
    SCOPED_TRACE(p);
    int hits = 0;
    constexpr int kDraws = 20000;
    for (int k = 0; k < kDraws; ++k) {
      hits += s.chance(p, static_cast<std::uint64_t>(k)) ? 1 : 0;
    }
    // Four standard deviations either side.
    const double mean = p * kDraws;
    // For 0.05 the mean is 1000 and the deviation about 30.8, so 877 to 1123 hits pass. For 0 and
    // 1 the deviation is 0 and the count must be exactly 0 or 20000.
    const double sd = std::sqrt(kDraws * p * (1 - p));
    EXPECT_GE(hits, mean - 4 * sd);
    EXPECT_LE(hits, mean + 4 * sd);
  }
}

TEST(RandomStream, CombinedKeysDependOnEveryPartAndItsOrder) {
  const std::uint64_t ab = combineKey(combineKey(0, 1), 2);
  EXPECT_NE(ab, combineKey(combineKey(0, 2), 1));
  EXPECT_NE(ab, combineKey(combineKey(0, 1), 3));
  EXPECT_NE(ab, combineKey(combineKey(1, 1), 2));
  EXPECT_EQ(ab, combineKey(combineKey(0, 1), 2));
  // The strings differ only in the byte that follows 0xFF.
  EXPECT_NE(hashBytes("\xFF\x02"), hashBytes("\xFF\x03"));
}
