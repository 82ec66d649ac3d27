// Virtual time of the board, counted in bus clock cycles.
#pragma once

#include <cstdint>

namespace tw::board {

using Cycles = std::uint64_t;

inline constexpr Cycles kBusHz = 24'000'000;
inline constexpr Cycles kCyclesPerMs = kBusHz / 1000;
inline constexpr Cycles kCyclesPerUs = kBusHz / 1'000'000;

constexpr Cycles ms(double v) { return static_cast<Cycles>(v * static_cast<double>(kCyclesPerMs)); }
constexpr Cycles us(double v) { return static_cast<Cycles>(v * static_cast<double>(kCyclesPerUs)); }
constexpr double toSeconds(Cycles c) { return static_cast<double>(c) / static_cast<double>(kBusHz); }

}  // namespace tw::board
