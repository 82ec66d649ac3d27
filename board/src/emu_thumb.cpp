/*
 * Scans a block of Thumb code once and folds what it finds into a BlockInfo. The first halfword of
 * an instruction decides whether it is narrow or wide, and bit masks on that halfword then tell
 * whether it touches memory or interrupt masking. A flag once set stays set for the rest of the
 * block. Only a block of exactly two narrow instructions is also tested as a countdown loop.
 */
#include "emu_thumb.h"

#include <cstddef>

namespace tw::board::emu {

namespace {

struct Access {
  bool load = false;
  bool store = false;
};

Access narrowAccess(std::uint16_t hw) {
  const bool l11 = (hw & 0x0800U) != 0;
  switch (hw >> 12) {
    case 0x4:
      return {(hw & 0xF800U) == 0x4800U, false};  // LDR literal
    case 0x5: {
      const bool store = ((hw >> 9) & 7U) < 3U;  // STR, STRH, STRB by register
      return {!store, store};
    }
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
    case 0xC:
      return {l11, !l11};
    case 0xB:
      if ((hw & 0x0600U) == 0x0400U) {  // PUSH, POP
        return {l11, !l11};
      }
      return {};
    default:
      return {};
  }
}

Access wideAccess(std::uint16_t hw) {
  const bool l4 = (hw & 0x0010U) != 0;
  // Bit 4 of the first halfword tells loads from stores in both groups.
  if ((hw & 0xFE00U) == 0xE800U || (hw & 0xFE00U) == 0xF800U) {
    return {l4, !l4};
  }
  if ((hw & 0xEE00U) == 0xEC00U) {  // coprocessor transfers: assume the worst
    return {true, true};
  }
  return {};
}

bool narrowMasks(std::uint16_t hw) { return (hw & 0xFFE0U) == 0xB660U; }  // CPS
bool wideMasks(std::uint16_t hw) { return (hw & 0xFFE0U) == 0xF380U; }    // MSR

int countdownRegister(std::uint32_t addr, std::uint16_t first, std::uint16_t second) {
  int reg = -1;
  if ((first & 0xF8FFU) == 0x3801U) {  // SUBS Rdn, #1
    reg = (first >> 8) & 7;
  } else if ((first & 0xFFC0U) == 0x1E40U && ((first >> 3) & 7U) == (first & 7U)) {  // SUBS Rd, Rd, #1
    reg = first & 7;
  }
  if (reg < 0 || (second & 0xFF00U) != 0xD100U) {  // BNE
    return -1;
  }
  // The branch sits at addr + 2 and Thumb reads PC four bytes further on, hence addr + 6. The
  // signed byte counts halfwords: 0xD1FD holds -3, so the offset is -6 and the target is addr
  // again.
  const auto offset = static_cast<std::int32_t>(static_cast<std::int8_t>(second & 0xFFU)) * 2;
  const std::uint32_t target = addr + 6U + static_cast<std::uint32_t>(offset);
  return target == addr ? reg : -1;
}

}  // namespace

BlockInfo decodeBlock(std::uint32_t addr, std::span<const std::uint8_t> code) {
  BlockInfo info;
  info.size = static_cast<std::uint32_t>(code.size());
  std::uint16_t firstTwo[2] = {0, 0};
  bool allNarrow = true;
  std::size_t i = 0;
  // An odd last byte is not decoded, though size still counts it.
  while (i + 1 < code.size()) {
    const auto hw = static_cast<std::uint16_t>(code[i] | (code[i + 1] << 8));
    Access access;
    if (isWide(hw)) {
      access = wideAccess(hw);
      info.masks = info.masks || wideMasks(hw);
      allNarrow = false;
      i += 4;
    } else {
      access = narrowAccess(hw);
      info.masks = info.masks || narrowMasks(hw);
      // A wide instruction leaves its slot at zero; allNarrow keeps such a block from the loop
      // test.
      if (info.instructions < 2) {
        firstTwo[info.instructions] = hw;
      }
      i += 2;
    }
    info.stores = info.stores || access.store;
    info.memory = info.memory || access.store || access.load;
    ++info.instructions;
  }
  if (info.instructions == 2 && allNarrow) {
    info.countdownReg = countdownRegister(addr, firstTwo[0], firstTwo[1]);
  }
  return info;
}

}  // namespace tw::board::emu
