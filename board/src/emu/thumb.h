// What the emulated CPU needs to know of a block of Thumb code: its length in
// instructions and the few properties the time and idle rules look at.
#pragma once

#include <cstdint>
#include <span>

namespace tw::board::emu {

// What an instruction may change, one bit each: r0 to r12 in bits 0 to 12,
// then SP, LR and the NZCV flags; memory; and any other state (the masks,
// special registers, an exception). The PC is left out: the idle rules never
// compare it.
using RegMask = std::uint32_t;
inline constexpr RegMask kWritesSp = 1U << 13;
inline constexpr RegMask kWritesLr = 1U << 14;
inline constexpr RegMask kWritesFlags = 1U << 15;
inline constexpr RegMask kWritesRegs = 0xFFFFU;
inline constexpr RegMask kWritesMemory = 1U << 16;
inline constexpr RegMask kWritesState = 1U << 17;
inline constexpr RegMask kWritesAll = kWritesRegs | kWritesMemory | kWritesState;

struct BlockInfo {
  std::uint32_t size = 0;  // bytes; 0 while not decoded
  std::uint32_t instructions = 0;
  bool stores = false;  // may write memory
  bool memory = false;  // may read or write memory
  bool masks = false;   // CPS or MSR: may change PRIMASK
  // A two-instruction loop "subs rN, #1; bne <itself>" counting down in rN;
  // -1 for any other block.
  int countdownReg = -1;
  // Everything one pass through the block may change; all of it for
  // encodings the decoder does not know.
  RegMask writes = kWritesAll;
};

// First halfwords with top bits 0b11101, 0b11110 or 0b11111 start a 32-bit
// encoding.
constexpr bool isWide(std::uint16_t first) { return (first >> 11) >= 0x1DU; }

// What one instruction may change besides memory; the caller adds stores.
RegMask narrowWrites(std::uint16_t hw);
RegMask wideWrites(std::uint16_t first, std::uint16_t second);

// `code` holds the block's bytes, starting at `addr`.
BlockInfo decodeBlock(std::uint32_t addr, std::span<const std::uint8_t> code);

}  // namespace tw::board::emu
