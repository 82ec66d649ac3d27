// Command frames, register transactions and the start-up configuration.
#include "Regcodec.h"

#include "CmdControl.h"
#include "Modlink.h"
#include "Replyline.h"
#include "cyplatform.h"

namespace {

// Initial template contents: fixed bytes, 0x00 in every variable slot.
constexpr uint8 kReadLess80[4] = {Regcodec_HEADER, 0x02U, Regcodec_READ_COMMAND, 0x00U};
constexpr uint8 kReadGreat80[5] = {Regcodec_HEADER, 0x03U, Regcodec_READ_COMMAND, Regcodec_ESCAPE, 0x00U};
constexpr uint8 kWriteValLess80[4] = {Regcodec_HEADER, 0x02U, 0x00U, 0x00U};
constexpr uint8 kWriteLess80ValGreat80[5] = {Regcodec_HEADER, 0x03U, 0x00U, Regcodec_ESCAPE, 0x00U};
constexpr uint8 kWriteGreat80ValLess80[5] = {Regcodec_HEADER, 0x03U, Regcodec_ESCAPE, 0x00U, 0x00U};
constexpr uint8 kWriteGreat80ValGreat80[6] = {Regcodec_HEADER, 0x04U,           Regcodec_ESCAPE,
                                              0x00U,           Regcodec_ESCAPE, 0x00U};

}  // namespace

extern "C" {

uint8 sreadConfRegLess80[4] = {kReadLess80[0], kReadLess80[1], kReadLess80[2], kReadLess80[3]};
uint8 sreadConfRegGreat80[5] = {kReadGreat80[0], kReadGreat80[1], kReadGreat80[2], kReadGreat80[3],
                                kReadGreat80[4]};
uint8 swriteConfRegValLess80[4] = {kWriteValLess80[0], kWriteValLess80[1], kWriteValLess80[2],
                                   kWriteValLess80[3]};
uint8 swriteConfRegLess80ValGreat80[5] = {kWriteLess80ValGreat80[0], kWriteLess80ValGreat80[1],
                                          kWriteLess80ValGreat80[2], kWriteLess80ValGreat80[3],
                                          kWriteLess80ValGreat80[4]};
uint8 swriteConfRegGreat80ValLess80[5] = {kWriteGreat80ValLess80[0], kWriteGreat80ValLess80[1],
                                          kWriteGreat80ValLess80[2], kWriteGreat80ValLess80[3],
                                          kWriteGreat80ValLess80[4]};
uint8 swriteConfRegGreat80ValGreat80[6] = {kWriteGreat80ValGreat80[0], kWriteGreat80ValGreat80[1],
                                           kWriteGreat80ValGreat80[2], kWriteGreat80ValGreat80[3],
                                           kWriteGreat80ValGreat80[4], kWriteGreat80ValGreat80[5]};

uint8 recivedByte[6];

constexpr uint8 Set_Voltile[2U * Regcodec_CONFIG_PAIRS] = {
    0x59U, 0x00U, 0x54U, 0x06U, 0x6EU, 0x00U, 0xD3U, 0x04U,
    0x4FU, 0x04U, 0x81U, 0x02U, 0x4BU, 0x00U, 0x6CU, 0x00U,
};

}  // extern "C"

namespace {

constexpr Regcodec_TemplateSet kTemplates = {
    sreadConfRegLess80,
    sreadConfRegGreat80,
    swriteConfRegValLess80,
    swriteConfRegLess80ValGreat80,
    swriteConfRegGreat80ValLess80,
    swriteConfRegGreat80ValGreat80,
};

// Polled without a time limit: a module that never answers holds the caller.
void Regcodec_WaitLineLow() {
  while (Replyline_Read() != 0U) {
  }
}

// As Regcodec_WaitLineLow, but also over once `packetBytes` bytes have come
// in while CmdResp is high: the module has delivered a packet and holds the
// line high until Cmd_pin rises, which a wait for a low line would never see.
// True when the line fell.
bool Regcodec_WaitLineLowUnlessPacket(uint8 packetBytes) {
  while (Replyline_Read() != 0U) {
    if (Modlink_PeekRxBufferSize() >= packetBytes) {
      return false;
    }
  }
  return true;
}

// Whatever is still buffered before a frame goes out (a surplus answer byte,
// the tail of a long delivery, line noise) belongs to no answer of this
// transaction. Left there, it would be taken as this answer's first byte and
// keep every later transaction one byte out of step, for ever. Emptied
// before the first frame byte is queued, never after the answer is taken:
// a packet that follows the 0xC7 acknowledgement must stay for Rxt.
void Regcodec_DropStaleBytes() { Modlink_ClearRxBuffer(); }

// A write's frame goes out one byte at a time, the next only once the last
// has left the shifter, then the fixed wait.
void Regcodec_SendWrite(uint8 AddrReg, uint8 value) {
  const Regcodec_Frame frame = Regcodec_BuildWrite(kTemplates, AddrReg, value);
  Regcodec_DropStaleBytes();
  for (uint8 i = 0U; i < frame.size; ++i) {
    Modlink_WriteTxData(frame.bytes[i]);
    uint8 tempStatus;
    do {
      tempStatus = Modlink_ReadTxStatus();
    } while ((tempStatus & Modlink_TX_STS_COMPLETE) == 0U);
  }
  CyDelay(Regcodec_WRITE_DELAY_MS);
}

uint8 Regcodec_WriteAnswer() {
  uint8 RespWriteCommand_Arry[1];
  RespWriteCommand_Arry[0] = Modlink_ReadRxData();
  return (RespWriteCommand_Arry[0] == Regcodec_ACK) ? 1U : 0U;
}

// ------------------------------------------------ compile-time frame checks

// Private copies of the templates in their initial state, so the checks run
// the very code the transactions run.
struct Copies {
  uint8 readLess80[4];
  uint8 readGreat80[5];
  uint8 writeValLess80[4];
  uint8 writeLess80ValGreat80[5];
  uint8 writeGreat80ValLess80[5];
  uint8 writeGreat80ValGreat80[6];
};

template <uint32 N>
constexpr void CopyInto(uint8 (&to)[N], const uint8 (&from)[N]) {
  for (uint32 i = 0U; i < N; ++i) {
    to[i] = from[i];
  }
}

constexpr Copies FreshCopies() {
  Copies c{};
  CopyInto(c.readLess80, kReadLess80);
  CopyInto(c.readGreat80, kReadGreat80);
  CopyInto(c.writeValLess80, kWriteValLess80);
  CopyInto(c.writeLess80ValGreat80, kWriteLess80ValGreat80);
  CopyInto(c.writeGreat80ValLess80, kWriteGreat80ValLess80);
  CopyInto(c.writeGreat80ValGreat80, kWriteGreat80ValGreat80);
  return c;
}

constexpr Regcodec_TemplateSet SetOf(Copies& c) {
  return {c.readLess80,
          c.readGreat80,
          c.writeValLess80,
          c.writeLess80ValGreat80,
          c.writeGreat80ValLess80,
          c.writeGreat80ValGreat80};
}

struct Bytes {
  uint8 b[6];
  uint8 size;
};

constexpr bool Same(const Regcodec_Frame& f, const Bytes& want) {
  if (f.size != want.size) {
    return false;
  }
  for (uint8 i = 0U; i < f.size; ++i) {
    if (f.bytes[i] != want.b[i]) {
      return false;
    }
  }
  return true;
}

constexpr bool ReadIs(uint8 reg, const Bytes& want) {
  Copies c = FreshCopies();
  return Same(Regcodec_BuildRead(SetOf(c), reg), want);
}

constexpr bool WriteIs(uint8 reg, uint8 value, const Bytes& want) {
  Copies c = FreshCopies();
  return Same(Regcodec_BuildWrite(SetOf(c), reg, value), want);
}

// Reads one field at `pos`; false if the frame ends inside it.
constexpr bool DecodeField(const Regcodec_Frame& f, uint8& pos, uint8& out) {
  if (pos >= f.size) {
    return false;
  }
  if (f.bytes[pos] == Regcodec_ESCAPE) {
    if (pos + 1U >= f.size || f.bytes[pos + 1U] >= Regcodec_HIGH_BIT) {
      return false;
    }
    out = static_cast<uint8>(f.bytes[pos + 1U] + Regcodec_HIGH_BIT);
    pos = static_cast<uint8>(pos + 2U);
    return true;
  }
  if (f.bytes[pos] >= Regcodec_HIGH_BIT) {
    return false;
  }
  out = f.bytes[pos];
  pos = static_cast<uint8>(pos + 1U);
  return true;
}

constexpr bool WellFormedHead(const Regcodec_Frame& f) {
  return f.size >= 4U && f.size <= 6U && f.bytes[0] == Regcodec_HEADER && f.bytes[1] == f.size - 2U;
}

// Every read frame decodes back to its register, every write frame to its
// register and value, with nothing left over.
constexpr bool AllReadsDecode() {
  Copies c = FreshCopies();
  for (uint32 reg = 0U; reg <= 0xFFU; ++reg) {
    const Regcodec_Frame f = Regcodec_BuildRead(SetOf(c), static_cast<uint8>(reg));
    uint8 pos = 3U;
    uint8 got = 0U;
    if (!WellFormedHead(f) || f.bytes[2] != Regcodec_READ_COMMAND || !DecodeField(f, pos, got) ||
        pos != f.size || got != reg) {
      return false;
    }
  }
  return true;
}

// Every register with the boundary values, every value with the boundary
// registers.
constexpr uint8 kBoundaries[8] = {0x00U, 0x01U, 0x7EU, 0x7FU, 0x80U, 0x81U, 0xFEU, 0xFFU};

constexpr bool WriteDecodes(Copies& c, uint8 reg, uint8 value) {
  const Regcodec_Frame f = Regcodec_BuildWrite(SetOf(c), reg, value);
  uint8 pos = 2U;
  uint8 gotReg = 0U;
  uint8 gotValue = 0U;
  return WellFormedHead(f) && DecodeField(f, pos, gotReg) && DecodeField(f, pos, gotValue) && pos == f.size &&
         gotReg == reg && gotValue == value;
}

constexpr bool AllWritesDecode() {
  Copies c = FreshCopies();
  for (uint32 any = 0U; any <= 0xFFU; ++any) {
    for (const uint8 edge : kBoundaries) {
      if (!WriteDecodes(c, static_cast<uint8>(any), edge) ||
          !WriteDecodes(c, edge, static_cast<uint8>(any))) {
        return false;
      }
    }
  }
  return true;
}

// Each template carries only its own slots.
constexpr bool ReadSequenceKeepsTemplatesApart() {
  Copies c = FreshCopies();
  const Regcodec_TemplateSet set = SetOf(c);
  const bool first = Same(Regcodec_BuildRead(set, 0x10U), {{0xFF, 0x02, 0xFE, 0x10}, 4U});
  const bool second = Same(Regcodec_BuildRead(set, 0x90U), {{0xFF, 0x03, 0xFE, 0xFE, 0x10}, 5U});
  return first && second && c.readLess80[3] == 0x10U;
}

constexpr bool ConfigFramesAre(const Bytes (&want)[Regcodec_CONFIG_PAIRS]) {
  for (uint8 k = 0U; k < Regcodec_CONFIG_PAIRS; ++k) {
    const uint8 m = static_cast<uint8>(2U * k);
    if (!WriteIs(Set_Voltile[m], Set_Voltile[m + 1U], want[k])) {
      return false;
    }
  }
  return true;
}

// The firmware's own accesses.
static_assert(ReadIs(0xC6U, {{0xFF, 0x03, 0xFE, 0xFE, 0x46}, 5U}));
static_assert(ReadIs(0x5DU, {{0xFF, 0x02, 0xFE, 0x5D}, 4U}));
static_assert(WriteIs(0xC7U, 0x30U, {{0xFF, 0x03, 0xFE, 0x47, 0x30}, 5U}));
static_assert(WriteIs(0x5DU, 0x05U, {{0xFF, 0x02, 0x5D, 0x05}, 4U}));
static_assert(WriteIs(0xD3U, 0x04U, {{0xFF, 0x03, 0xFE, 0x53, 0x04}, 5U}));
static_assert(WriteIs(0x81U, 0x02U, {{0xFF, 0x03, 0xFE, 0x01, 0x02}, 5U}));
static_assert(WriteIs(0x54U, 0x06U, {{0xFF, 0x02, 0x54, 0x06}, 4U}));
static_assert(ConfigFramesAre({
    {{0xFF, 0x02, 0x59, 0x00}, 4U},
    {{0xFF, 0x02, 0x54, 0x06}, 4U},
    {{0xFF, 0x02, 0x6E, 0x00}, 4U},
    {{0xFF, 0x03, 0xFE, 0x53, 0x04}, 5U},
    {{0xFF, 0x02, 0x4F, 0x04}, 4U},
    {{0xFF, 0x03, 0xFE, 0x01, 0x02}, 5U},
    {{0xFF, 0x02, 0x4B, 0x00}, 4U},
    {{0xFF, 0x02, 0x6C, 0x00}, 4U},
}));

// Escape boundaries.
static_assert(ReadIs(0x7FU, {{0xFF, 0x02, 0xFE, 0x7F}, 4U}));
static_assert(ReadIs(0x80U, {{0xFF, 0x03, 0xFE, 0xFE, 0x00}, 5U}));
static_assert(ReadIs(0xFFU, {{0xFF, 0x03, 0xFE, 0xFE, 0x7F}, 5U}));
static_assert(WriteIs(0x10U, 0x80U, {{0xFF, 0x03, 0x10, 0xFE, 0x00}, 5U}));
static_assert(WriteIs(0x80U, 0xFFU, {{0xFF, 0x04, 0xFE, 0x00, 0xFE, 0x7F}, 6U}));
static_assert(WriteIs(0x00U, 0x00U, {{0xFF, 0x02, 0x00, 0x00}, 4U}));
static_assert(Regcodec_WriteKind(0x80U, 0x80U) == 0x00U && Regcodec_WriteKind(0x7FU, 0x7FU) == 0x01U &&
              Regcodec_WriteKind(0x7FU, 0x80U) == 0x10U && Regcodec_WriteKind(0x80U, 0x7FU) == 0x11U);
static_assert(ReadSequenceKeepsTemplatesApart());
static_assert(AllReadsDecode());
static_assert(AllWritesDecode());

}  // namespace

extern "C" {

uint8 ReadComm(uint8 AddrReg) {
  const Regcodec_Frame frame = Regcodec_BuildRead(kTemplates, AddrReg);
  Regcodec_DropStaleBytes();
  // Returns once the last byte is in the FIFO, while the frame is still on
  // its way out.
  Modlink_PutArray(frame.bytes, frame.size);
  CyDelay(Regcodec_IsEscaped(AddrReg) ? Regcodec_READ_HIGH_DELAY_MS : Regcodec_READ_LOW_DELAY_MS);
  Regcodec_WaitLineLow();
  // The answer has to be buffered by now; nothing waits for it.
  recivedByte[0] = Modlink_ReadRxData();
  recivedByte[1] = Modlink_ReadRxData();
  recivedByte[2] = Modlink_ReadRxData();
  return (recivedByte[0] == Regcodec_ACK) ? 1U : 0U;
}

uint8 WriteComm(uint8 AddrReg, uint8 value) {
  Regcodec_SendWrite(AddrReg, value);
  Regcodec_WaitLineLow();
  return Regcodec_WriteAnswer();
}

// Bytes still coming in are a packet on its way or the tail of an answer:
// waited out, a character time at a time, before the line is believed. A
// module that never stops sending holds the caller, as any wait here does.
uint8 Regcodec_PacketAnnounced(void) {
  for (;;) {
    if (Replyline_Read() != 0U) {
      return 1U;
    }
    const uint8 before = Modlink_PeekRxBufferSize();
    CyDelay(Regcodec_QUIET_MS);
    if (Modlink_PeekRxBufferSize() == before) {
      return (Replyline_Read() != 0U) ? 1U : 0U;
    }
  }
}

// A delivered packet proves the write carried out: the answer, if any, is
// left buffered ahead of it. A packet still on its way when the line reads
// low is let in first, so that none of its bytes is taken for the answer.
uint8 Regcodec_WriteAgain(uint8 AddrReg, uint8 value, uint8 packetBytes) {
  Regcodec_SendWrite(AddrReg, value);
  if (!Regcodec_WaitLineLowUnlessPacket(packetBytes) || Regcodec_PacketAnnounced() != 0U) {
    return Regcodec_PACKET_ANNOUNCED;
  }
  return Regcodec_WriteAnswer();
}

// Each pair is repeated until the module accepts it, without limit.
void Ini_Volatile_Reg(void) {
  CmdControl_Write(0U);
  for (uint8 k = 0U; k < Regcodec_CONFIG_PAIRS; ++k) {
    const uint8 m = static_cast<uint8>(2U * k);
    uint8 errCode = WriteComm(Set_Voltile[m], Set_Voltile[m + 1U]);
    while (errCode != 1U) {
      errCode = WriteComm(Set_Voltile[m], Set_Voltile[m + 1U]);
    }
  }
}

}  // extern "C"
