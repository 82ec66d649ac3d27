// What the emulated CPU needs to know of a block of Thumb code: its length in
// instructions and the few properties the time and idle rules look at.
#pragma once

#include <cstdint>
#include <span>

namespace tw::board::emu {

struct BlockInfo {
  std::uint32_t size = 0;  // bytes; 0 while not decoded
  std::uint32_t instructions = 0;
  bool stores = false;  // may write memory
  bool memory = false;  // may read or write memory
  bool masks = false;   // CPS or MSR: may change PRIMASK
  // A two-instruction loop "subs rN, #1; bne <itself>" counting down in rN;
  // -1 for any other block.
  int countdownReg = -1;
};

// First halfwords with top bits 0b11101, 0b11110 or 0b11111 start a 32-bit
// encoding.
constexpr bool isWide(std::uint16_t first) { return (first >> 11) >= 0x1DU; }

// `code` holds the block's bytes, starting at `addr`.
BlockInfo decodeBlock(std::uint32_t addr, std::span<const std::uint8_t> code);

}  // namespace tw::board::emu
