// Values as people write them, in a scenario and on the command line:
// simulated times ("2.5s", "300ms", "1h", or a plain number of seconds) and
// unsigned integers; and times and counts as the tools print them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tw/board/time.h"

namespace tw::sim {

using board::Cycles;

// The latest simulated time a run or a scenario may reach: a year (365
// days). Enough for any run anyone waits for, and far from overflow: a sum
// of two such times still fits in 64 bits many times over.
inline constexpr Cycles kMaxTime = board::kBusHz * 3600 * 24 * 365;

// Parses a non-negative time of at most kMaxTime: a decimal number followed by one of the units
// us, ms, s, m, h, or by nothing (seconds). The conversion to bus cycles is
// exact integer arithmetic, rounded to the nearest cycle. Throws
// std::invalid_argument with a readable reason.
Cycles parseDuration(std::string_view text);

// An unsigned integer as a scenario or --seed writes one: decimal digits, or
// hex (0x), binary (0b) or octal (0o) ones; empty if `text` is none or
// exceeds 64 bits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

// Seconds with six decimals, fixed width for the timeline ("   2.412345").
std::string formatTimestamp(Cycles t);
// The same without the padding ("2.412345").
std::string formatSeconds(Cycles t);
// A point in time as the timeline prints it, everywhere: "2.412345 s".
std::string formatTime(Cycles t);
// Shortest exact-enough form for messages: "2.5 s", "300 ms", "12 us".
std::string formatDuration(Cycles t);
// A count with its digits grouped in threes from 10 000 on: "9", "4 800 000".
std::string formatCount(std::uint64_t n);

}  // namespace tw::sim
