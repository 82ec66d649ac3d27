// The board's own description of the chip it models: where memory and the
// device registers are, which interrupt each block raises, which clock
// divider drives it. Written from the chip's facts (the Cortex-M3's system
// control space at its architectural addresses, the memory map of this part,
// the design's block placement), never from the firmware's headers, so that a
// slip in the firmware's register map shows as a firmware that does not work
// here. A test compares the two maps entry by entry.
#pragma once

#include <cstdint>

namespace tw::board::chip {

// ------------------------------------------------------------ memory map
inline constexpr std::uint32_t kFlashBase = 0x00000000U;
inline constexpr std::uint32_t kFlashSize = 0x00040000U;  // 256 KB
inline constexpr std::uint32_t kSramBase = 0x1FFF8000U;
inline constexpr std::uint32_t kSramSize = 0x00010000U;  // 64 KB, up to 0x20007FFF
inline constexpr std::uint32_t kPeriphBase = 0x40000000U;
inline constexpr std::uint32_t kPeriphSize = 0x00020000U;
inline constexpr std::uint32_t kScsBase = 0xE000E000U;  // the system control space
inline constexpr std::uint32_t kScsSize = 0x00001000U;

}  // namespace tw::board::chip
