// Radio command link: the command frames of the module's register protocol,
// one-attempt register transactions and the start-up configuration.
#pragma once

#include "cytypes.h"

constexpr uint8 Regcodec_HEADER = 0xFFU;
constexpr uint8 Regcodec_READ_COMMAND = 0xFEU;
constexpr uint8 Regcodec_ESCAPE = 0xFEU;
constexpr uint8 Regcodec_HIGH_BIT = 0x80U;
constexpr uint8 Regcodec_ACK = 0x06U;
constexpr uint8 Regcodec_NACK = 0x15U;

// Write frame kinds, from bit 7 of the register number and of the value.
constexpr uint8 Regcodec_RV_REG_HIGH_VAL_HIGH = 0x00U;
constexpr uint8 Regcodec_RV_REG_LOW_VAL_LOW = 0x01U;
constexpr uint8 Regcodec_RV_REG_LOW_VAL_HIGH = 0x10U;
constexpr uint8 Regcodec_RV_REG_HIGH_VAL_LOW = 0x11U;

// Fixed waits after a frame, before the response line is sampled (ms).
constexpr uint32 Regcodec_READ_LOW_DELAY_MS = 100U;
constexpr uint32 Regcodec_READ_HIGH_DELAY_MS = 30U;
constexpr uint32 Regcodec_WRITE_DELAY_MS = 300U;
// No byte for this long: the module is not sending (a character lasts about
// 1.04 ms at 9600 baud, and it sends a packet's back to back).
constexpr uint32 Regcodec_QUIET_MS = 2U;
// Result of Regcodec_WriteAgain beside 0 and 1: a delivered packet ended it.
constexpr uint8 Regcodec_PACKET_ANNOUNCED = 2U;

constexpr uint8 Regcodec_CONFIG_PAIRS = 8U;

extern "C" {

// Declarations only; every definition is constant-initialised.
// Frame templates, patched in place: not re-entrant, foreground only.
extern uint8 sreadConfRegLess80[4];
extern uint8 sreadConfRegGreat80[5];
extern uint8 swriteConfRegValLess80[4];
extern uint8 swriteConfRegLess80ValGreat80[5];
extern uint8 swriteConfRegGreat80ValLess80[5];
extern uint8 swriteConfRegGreat80ValGreat80[6];

// Answer of the latest ReadComm in elements 0 to 2.
extern uint8 recivedByte[6];

// Start-up configuration: (register, value) pairs.
extern const uint8 Set_Voltile[2U * Regcodec_CONFIG_PAIRS];

uint8 ReadComm(uint8 AddrReg);
uint8 WriteComm(uint8 AddrReg, uint8 value);
// Whether the module announces a delivered packet: CmdResp reads 1 once no
// byte has come in for Regcodec_QUIET_MS. For the holder of Cmd_pin low after
// a fetch request that was not acknowledged: the module may have carried it
// out all the same.
uint8 Regcodec_PacketAnnounced(void);
// WriteComm again, for a write that the module may already have carried out
// and followed with a packet, its first answer lost or spoilt. The line wait
// also ends once `packetBytes` (1 to 32) or more bytes are buffered while
// CmdResp reads 1, and a line that reads 0 is believed only once no more bytes
// come in: the module has delivered the packet and holds the line high until
// Cmd_pin rises. The result is then Regcodec_PACKET_ANNOUNCED, which shows the
// write carried out, and the answer, if any, stays buffered ahead of the
// packet; otherwise the transaction result, as WriteComm gives it.
uint8 Regcodec_WriteAgain(uint8 AddrReg, uint8 value, uint8 packetBytes);
void Ini_Volatile_Reg(void);
}

// The frame encoding, shared by the transactions and the compile-time checks.

// One field: a byte of 0x80 and above goes out as the escape byte and b - 0x80.
constexpr bool Regcodec_IsEscaped(uint8 b) { return (b & Regcodec_HIGH_BIT) != 0U; }
constexpr uint8 Regcodec_Unescaped(uint8 b) {
  return static_cast<uint8>(b & static_cast<uint8>(~Regcodec_HIGH_BIT));
}

constexpr uint8 Regcodec_WriteKind(uint8 reg, uint8 value) {
  const bool regHigh = Regcodec_IsEscaped(reg);
  const bool valueHigh = Regcodec_IsEscaped(value);
  if (regHigh) {
    return valueHigh ? Regcodec_RV_REG_HIGH_VAL_HIGH : Regcodec_RV_REG_HIGH_VAL_LOW;
  }
  return valueHigh ? Regcodec_RV_REG_LOW_VAL_HIGH : Regcodec_RV_REG_LOW_VAL_LOW;
}

// The six templates a frame is built in.
struct Regcodec_TemplateSet {
  uint8* readLess80;
  uint8* readGreat80;
  uint8* writeValLess80;
  uint8* writeLess80ValGreat80;
  uint8* writeGreat80ValLess80;
  uint8* writeGreat80ValGreat80;
};

struct Regcodec_Frame {
  const uint8* bytes;
  uint8 size;
};

// Writes the variable slot of the matching read template; fixed bytes stay.
constexpr Regcodec_Frame Regcodec_BuildRead(const Regcodec_TemplateSet& set, uint8 reg) {
  if (Regcodec_IsEscaped(reg)) {
    set.readGreat80[4] = Regcodec_Unescaped(reg);
    return {set.readGreat80, 5U};
  }
  set.readLess80[3] = reg;
  return {set.readLess80, 4U};
}

constexpr Regcodec_Frame Regcodec_BuildWrite(const Regcodec_TemplateSet& set, uint8 reg, uint8 value) {
  switch (Regcodec_WriteKind(reg, value)) {
    case Regcodec_RV_REG_HIGH_VAL_HIGH:
      set.writeGreat80ValGreat80[3] = Regcodec_Unescaped(reg);
      set.writeGreat80ValGreat80[5] = Regcodec_Unescaped(value);
      return {set.writeGreat80ValGreat80, 6U};
    case Regcodec_RV_REG_LOW_VAL_HIGH:
      set.writeLess80ValGreat80[2] = reg;
      set.writeLess80ValGreat80[4] = Regcodec_Unescaped(value);
      return {set.writeLess80ValGreat80, 5U};
    case Regcodec_RV_REG_HIGH_VAL_LOW:
      set.writeGreat80ValLess80[3] = Regcodec_Unescaped(reg);
      set.writeGreat80ValLess80[4] = value;
      return {set.writeGreat80ValLess80, 5U};
    default:
      set.writeValLess80[2] = reg;
      set.writeValLess80[3] = value;
      return {set.writeValLess80, 4U};
  }
}
