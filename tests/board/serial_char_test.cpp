// Characters of uniform bit period: where their edges and end fall, and how
// receivers decode them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tw/board/signals.h"

using namespace tw::board;

namespace {

// Each edge lies at the start plus its bit's offset rounded to the nearest
// cycle, halves away from zero, as std::llround rounds.
TEST(SerialChar, UniformEdgesRoundTheirOffsetsAsLlroundDoes) {
  struct Case {
    const char* name;
    double bitCycles;
  };
  const std::vector<Case> cases{
      {"whole bit time", 2500.0},
      {"half a cycle over", 2500.5},  // odd bits end on exact halves
      {"a fast module", 2500.0 * (1.0 - 0.015)},
      {"a slow module", 2500.0 * (1.0 + 0.0137)},
      {"just under a half", 0.49999999999999994},  // adding 0.5 would round it up
      {"just over a half", std::nextafter(0.5, 1.0)},
      {"a third", 1.0 / 3.0},
      {"very long bits", 1e15 + 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr Cycles kStart = 1000;
    // 0x55: every data bit changes the line, so every bit has an edge.
    const SerialChar ch = SerialChar::uniform(kStart, c.bitCycles, 0x55, 8, 1);
    const auto at = [&](unsigned k) {
      return kStart + static_cast<Cycles>(std::llround(c.bitCycles * static_cast<double>(k)));
    };
    ASSERT_EQ(ch.edges().size(), 10U);
    EXPECT_EQ(ch.edges()[0], SerialEdge(kStart, false));
    for (unsigned k = 1; k < ch.edges().size(); ++k) {
      EXPECT_EQ(ch.edges()[k].first, at(k)) << "edge " << k;
    }
    EXPECT_EQ(ch.end, at(10));
  }
}

// Every pattern of data bits: the line is low for the start bit, follows
// the data, is high for the stop bits, and changes only at edges.
TEST(SerialChar, UniformEdgesFollowEveryPatternOfBits) {
  constexpr Cycles kStart = 500;
  constexpr double kBit = 16.0;
  for (const unsigned nbits : {1U, 8U, 9U, 16U}) {
    for (const unsigned stopBits : {0U, 1U, 2U}) {
      for (std::uint32_t bits = 0; bits < (1U << nbits); bits += nbits == 16 ? 97 : 1) {
        SCOPED_TRACE(testing::Message() << nbits << " bits 0x" << std::hex << bits << " stop " << stopBits);
        const SerialChar ch = SerialChar::uniform(kStart, kBit, bits, nbits, stopBits);
        ASSERT_FALSE(ch.edges().empty());
        EXPECT_EQ(ch.edges()[0], SerialEdge(kStart, false));
        for (std::size_t k = 1; k < ch.edges().size(); ++k) {
          ASSERT_NE(ch.edges()[k].second, ch.edges()[k - 1].second) << "edge " << k << " changes nothing";
          ASSERT_LT(ch.edges()[k - 1].first, ch.edges()[k].first);
        }
        EXPECT_TRUE(ch.edges().back().second) << "the line ends high";
        for (unsigned k = 0; k < 1 + nbits + stopBits; ++k) {
          const bool want = k == 0 ? false : k <= nbits ? ((bits >> (k - 1)) & 1U) != 0 : true;
          const auto centre = kStart + static_cast<Cycles>((k + 0.5) * kBit);
          EXPECT_EQ(ch.levelAt(centre), want) << "bit time " << k;
        }
        EXPECT_EQ(ch.end, kStart + static_cast<Cycles>((1 + nbits + stopBits) * kBit));
        EXPECT_TRUE(ch.isUniform());
      }
    }
  }
}

// A receiver decodes a uniform character from its bits only where every one
// of its samples would land in its own bit; elsewhere it samples the edges.
// Receivers at many rates take characters in turn, as the board's do: each
// answer must be the sampled one, whichever receiver asked before.
TEST(SerialChar, UniformDecodingAgreesWithSamplingAtEveryRateInTurn) {
  constexpr double kBit = 2500.0;
  const std::vector<double> rates{1.0, 1.3, 0.97, 0.7, 1.02, 1.5, 0.9, 1.12, 0.8};
  for (const std::uint32_t value : {0x00U, 0x55U, 0xA7U, 0xFFU}) {
    const SerialChar fast = SerialChar::uniform(100, kBit, value, 8, 1);
    SerialChar sampled = fast;
    sampled.uniformBit = 0;  // not uniform: decoded from its edges
    ASSERT_FALSE(sampled.isUniform());
    unsigned garbled = 0;
    for (int round = 0; round < 3; ++round) {
      for (const double rate : rates) {
        for (const double window : {0.1, 0.3}) {
          SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << value << std::dec << " rate " << rate
                                          << " window " << window << " round " << round);
          const DecodedChar want = decodeChar(sampled, kBit * rate, window);
          const DecodedChar got = decodeChar(fast, kBit * rate, window);
          EXPECT_EQ(got.value, want.value);
          EXPECT_EQ(got.understood, want.understood);
          EXPECT_EQ(got.framingError, want.framingError);
          garbled += want.understood && !want.framingError && want.value == value ? 0 : 1;
        }
      }
    }
    // Some rates are far enough off to garble the character: a stale answer
    // for them would show above.
    EXPECT_GT(garbled, 0U);
  }
}

// A character made again in place holds only what the new one has.
TEST(SerialChar, SetUniformReplacesWhatTheCharacterHeld) {
  SerialChar c = SerialChar::uniform(0, 16.0, 0x0F, 8, 1);
  c.edges().emplace_back(200, false);  // a glitch after it
  c.setUniform(1000, 10.0, 0x81, 9, 2);
  const SerialChar want = SerialChar::uniform(1000, 10.0, 0x81, 9, 2);
  EXPECT_EQ(c.start, want.start);
  EXPECT_EQ(c.end, want.end);
  EXPECT_EQ(c.edges(), want.edges());
  EXPECT_TRUE(c.isUniform());
  EXPECT_EQ(c.uniformBits, want.uniformBits);
  EXPECT_EQ(c.uniformDataBits, want.uniformDataBits);
  // A uniform character has a start bit, 16 data bits and 2 stop bits at most.
  EXPECT_NO_THROW(SerialChar::uniform(0, 16.0, 0, 16, 2));
  EXPECT_THROW(SerialChar::uniform(0, 16.0, 0, 17, 2), std::invalid_argument);
}

}  // namespace
