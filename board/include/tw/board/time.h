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

// What the CPU's work costs, in bus cycles. The emulated CPU charges every
// instruction, and a taken branch on top of it; the host build charges
// what the image took from one step of the firmware to the next, measured
// (cycle_table.h), or kHostAccessCycles per access (host_core.h).
inline constexpr Cycles kEmuInstructionCycles = 1;
inline constexpr Cycles kEmuTakenBranchCycles = 2;
// Exception entry and return, as on the chip, on both cores.
inline constexpr Cycles kExceptionEntryCycles = 12;
inline constexpr Cycles kExceptionReturnCycles = 12;

}  // namespace tw::board
