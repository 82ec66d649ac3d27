#include "thumb.h"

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

// One general register; the PC is not tracked.
constexpr RegMask reg(unsigned n) {
  switch (n & 15U) {
    case 13:
      return kWritesSp;
    case 14:
      return kWritesLr;
    case 15:
      return 0;
    default:
      return 1U << (n & 15U);
  }
}

constexpr RegMask withFlags(RegMask m) { return m | kWritesFlags; }

// A register list as LDM and POP give it (bit 15, the PC, dropped).
constexpr RegMask regList(unsigned list) {
  RegMask m = 0;
  for (unsigned n = 0; n < 15; ++n) {
    if (((list >> n) & 1U) != 0) {
      m |= reg(n);
    }
  }
  return m;
}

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
  const auto offset = static_cast<std::int32_t>(static_cast<std::int8_t>(second & 0xFFU)) * 2;
  const std::uint32_t target = addr + 6U + static_cast<std::uint32_t>(offset);
  return target == addr ? reg : -1;
}

}  // namespace

RegMask narrowWrites(std::uint16_t hw) {
  const unsigned low = hw & 7U;
  const unsigned high = (hw >> 8) & 7U;
  const bool load = (hw & 0x0800U) != 0;
  switch (hw >> 12) {
    case 0x0:
    case 0x1:  // shift by immediate, add and subtract
      return withFlags(reg(low));
    case 0x2:
    case 0x3:  // MOV, CMP, ADD, SUB with an 8-bit immediate
      return ((hw >> 11) & 3U) == 1U ? kWritesFlags : withFlags(reg(high));
    case 0x4:
      if ((hw & 0x0800U) != 0) {  // LDR literal
        return reg(high);
      }
      if ((hw & 0x0400U) == 0) {  // data processing; TST, CMP, CMN set flags only
        const unsigned op = (hw >> 6) & 15U;
        return op == 8 || op == 10 || op == 11 ? kWritesFlags : withFlags(reg(low));
      }
      switch ((hw >> 8) & 3U) {  // high registers and branch exchange
        case 0:                  // ADD
        case 2:                  // MOV
          return reg(((hw >> 4) & 8U) | low);
        case 1:  // CMP
          return kWritesFlags;
        default:  // BX, BLX
          return (hw & 0x0080U) != 0 ? kWritesLr : 0;
      }
    case 0x5:  // register offset: stores have opB below 3
      return ((hw >> 9) & 7U) >= 3U ? reg(low) : 0;
    case 0x6:
    case 0x7:
    case 0x8:  // immediate offset, word, byte and halfword
      return load ? reg(low) : 0;
    case 0x9:  // SP relative
      return load ? reg(high) : 0;
    case 0xA:  // ADR, ADD from SP
      return reg(high);
    case 0xB:
      if ((hw & 0x0F00U) == 0x0000U) {  // ADD, SUB to SP
        return kWritesSp;
      }
      if ((hw & 0x0500U) == 0x0100U) {  // CBZ, CBNZ
        return 0;
      }
      if ((hw & 0x0F00U) == 0x0200U || (hw & 0x0F00U) == 0x0A00U) {  // extend, reverse
        return reg(low);
      }
      if ((hw & 0x0E00U) == 0x0400U) {  // PUSH
        return kWritesSp;
      }
      if ((hw & 0x0E00U) == 0x0C00U) {  // POP
        return regList(hw & 0xFFU) | kWritesSp;
      }
      if ((hw & 0x0FE8U) == 0x0660U) {  // CPS
        return kWritesState;
      }
      if ((hw & 0x0E00U) == 0x0E00U) {  // BKPT, IT and hints
        return 0;
      }
      return kWritesAll;
    case 0xC: {  // LDM and STM write back their base
      const RegMask base = reg(high);
      return load ? regList(hw & 0xFFU) | base : base;
    }
    case 0xD:  // conditional branch; UDF and SVC take an exception
      return (hw & 0x0E00U) == 0x0E00U ? kWritesAll : 0;
    case 0xE:  // B
      return 0;
    default:
      return kWritesAll;
  }
}

RegMask wideWrites(std::uint16_t first, std::uint16_t second) {
  const RegMask rn = reg(first & 15U);
  const RegMask rd = reg((second >> 8) & 15U);
  const RegMask rt = reg((second >> 12) & 15U);
  const unsigned op2 = (first >> 4) & 0x7FU;
  switch ((first >> 11) & 3U) {
    case 1:
      if ((op2 & 0x64U) == 0x00U) {  // load and store multiple
        const unsigned op = (first >> 7) & 3U;
        if (op == 0 || op == 3) {  // SRS, RFE
          return kWritesAll;
        }
        const RegMask base = (first & 0x0020U) != 0 ? rn : 0;
        return (first & 0x0010U) != 0 ? regList(second) | base : base;
      }
      if ((op2 & 0x64U) == 0x04U) {  // dual, exclusive, table branch: every field it might name
        return rn | rt | rd | reg(second & 15U);
      }
      if ((op2 & 0x60U) == 0x20U) {  // data processing, shifted register
        return withFlags(rd);
      }
      return kWritesAll;  // coprocessor
    case 2:
      if ((second & 0x8000U) == 0) {  // data processing, immediate
        return withFlags(rd);
      }
      if ((second & 0x5000U) == 0x5000U) {  // BL
        return kWritesLr;
      }
      if ((second & 0x5000U) == 0x1000U) {  // B
        return 0;
      }
      if ((second & 0x5000U) == 0x0000U) {
        if ((first & 0x0380U) != 0x0380U) {  // conditional B
          return 0;
        }
        if ((first & 0x07E0U) == 0x03E0U) {  // MRS
          return rd | kWritesState;
        }
      }
      return kWritesAll;  // MSR, hints, barriers and the rest
    case 3:
      if ((op2 & 0x71U) == 0x00U) {  // store single: at most a write-back
        return rn;
      }
      if ((op2 & 0x67U) == 0x01U || (op2 & 0x67U) == 0x03U || (op2 & 0x67U) == 0x05U) {  // load single
        return rt | rn;
      }
      if ((op2 & 0x70U) == 0x20U) {  // data processing, register
        return withFlags(rd);
      }
      if ((op2 & 0x70U) == 0x30U) {  // multiply, long multiply, divide
        return rd | rt | kWritesFlags;
      }
      return kWritesAll;
    default:
      return kWritesAll;
  }
}

BlockInfo decodeBlock(std::uint32_t addr, std::span<const std::uint8_t> code) {
  BlockInfo info;
  info.size = static_cast<std::uint32_t>(code.size());
  std::uint16_t firstTwo[2] = {0, 0};
  bool allNarrow = true;
  RegMask writes = 0;
  std::size_t i = 0;
  while (i + 1 < code.size()) {
    const auto hw = static_cast<std::uint16_t>(code[i] | (code[i + 1] << 8));
    Access access;
    if (isWide(hw)) {
      access = wideAccess(hw);
      info.masks = info.masks || wideMasks(hw);
      writes |= i + 3 < code.size()
                    ? wideWrites(hw, static_cast<std::uint16_t>(code[i + 2] | (code[i + 3] << 8)))
                    : kWritesAll;
      allNarrow = false;
      i += 4;
    } else {
      access = narrowAccess(hw);
      info.masks = info.masks || narrowMasks(hw);
      writes |= narrowWrites(hw);
      if (info.instructions < 2) {
        firstTwo[info.instructions] = hw;
      }
      i += 2;
    }
    if (access.store) {
      writes |= kWritesMemory;
    }
    info.stores = info.stores || access.store;
    info.memory = info.memory || access.store || access.load;
    ++info.instructions;
  }
  if (info.instructions == 2 && allNarrow) {
    info.countdownReg = countdownRegister(addr, firstTwo[0], firstTwo[1]);
  }
  // A block with an odd byte left over was not read whole.
  info.writes = info.instructions == 0 || i != code.size() ? kWritesAll : writes;
  return info;
}

}  // namespace tw::board::emu
