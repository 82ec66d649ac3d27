// Simulated times as people write them ("2.5s", "300ms", "1h", or a plain
// number of seconds) and as the tools print them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tw/board/time.h"

namespace tw::sim {

using board::Cycles;

// Parses a non-negative time: a decimal number followed by one of the units
// us, ms, s, m, h, or by nothing (seconds). The conversion to bus cycles is
// exact integer arithmetic, rounded to the nearest cycle. Throws
// std::invalid_argument with a readable reason.
Cycles parseDuration(std::string_view text);

// Seconds with six decimals, fixed width for the timeline ("   2.412345").
std::string formatTimestamp(Cycles t);
// The same without the padding ("2.412345").
std::string formatSeconds(Cycles t);
// Shortest exact-enough form for messages: "2.5 s", "300 ms", "12 us".
std::string formatDuration(Cycles t);
// A count with its digits grouped in threes from 10 000 on: "9", "4 800 000".
std::string formatCount(std::uint64_t n);

}  // namespace tw::sim
