// Host serial port: transmit only, a 14-slot software queue (13 usable) in
// front of the 4-byte hardware FIFO, drained by the transmit interrupt.
#pragma once

#include "cytypes.h"

constexpr uint8 Hostlink_TX_BUFFER_SIZE = 14U;
// Stored indices run 0..14; one above this wraps to slot 0 just before use.
constexpr uint8 Hostlink_TX_INDEX_LAST = Hostlink_TX_BUFFER_SIZE - 1U;

// Transmit status byte.
constexpr uint8 Hostlink_TX_STS_COMPLETE = 0x01U;
constexpr uint8 Hostlink_TX_STS_FIFO_EMPTY = 0x02U;
constexpr uint8 Hostlink_TX_STS_FIFO_FULL = 0x04U;

// Auxiliary control bits.
constexpr uint8 Hostlink_AUX_FIFO_CLEAR = 0x01U;
constexpr uint8 Hostlink_AUX_INT_ENABLE = 0x10U;

// Register constants of the bit timing: 8 clock ticks per bit.
constexpr uint8 Hostlink_TX_BIT_CLK_D0 = 6U;
constexpr uint8 Hostlink_TX_BIT_CLK_D1 = 71U;
constexpr uint8 Hostlink_TX_BIT_CLK_D1_BREAK = 103U;
constexpr uint8 Hostlink_TX_INT_SOURCES = Hostlink_TX_STS_FIFO_EMPTY;

// Send-break modes.
constexpr uint8 Hostlink_BREAK_START = 0x00U;
constexpr uint8 Hostlink_BREAK_FINISH_WAIT = 0x01U;
constexpr uint8 Hostlink_BREAK_FINISH_NOW = 0x02U;
constexpr uint8 Hostlink_BREAK_WHOLE = 0x03U;

static_assert(Hostlink_TX_BIT_CLK_D0 == 8U - 2U && Hostlink_TX_BIT_CLK_D1 == 8U * 9U - 1U &&
              Hostlink_TX_BIT_CLK_D1_BREAK == 8U * 13U - 1U);

struct Hostlink_backupStruct_ {
  uint8 enableState;
};
using Hostlink_BACKUP_STRUCT = Hostlink_backupStruct_;

// Queue full: at most 13 bytes wait, so the write index never catches up with
// the read index from behind.
constexpr bool Hostlink_QueueFull(uint8 locTxBufferWrite, uint8 locTxBufferRead) {
  if (locTxBufferWrite < locTxBufferRead) {
    return locTxBufferWrite == static_cast<uint8>(locTxBufferRead - 1U);
  }
  return static_cast<uint8>(locTxBufferWrite - locTxBufferRead) == Hostlink_TX_INDEX_LAST;
}

constexpr uint8 Hostlink_QueueSize(uint8 locTxBufferWrite, uint8 locTxBufferRead) {
  if (locTxBufferRead == locTxBufferWrite) {
    return 0U;
  }
  if (locTxBufferRead < locTxBufferWrite) {
    return static_cast<uint8>(locTxBufferWrite - locTxBufferRead);
  }
  return static_cast<uint8>(static_cast<uint8>(locTxBufferWrite - locTxBufferRead) + Hostlink_TX_BUFFER_SIZE);
}

static_assert(Hostlink_QueueFull(13U, 0U) && Hostlink_QueueFull(14U, 1U) && Hostlink_QueueFull(4U, 5U) &&
              Hostlink_QueueFull(13U, 14U) && !Hostlink_QueueFull(12U, 0U) && !Hostlink_QueueFull(14U, 14U) &&
              !Hostlink_QueueFull(3U, 5U));
static_assert(Hostlink_QueueSize(1U, 14U) == 1U && Hostlink_QueueSize(14U, 1U) == 13U &&
              Hostlink_QueueSize(4U, 5U) == 13U && Hostlink_QueueSize(7U, 7U) == 0U &&
              Hostlink_QueueSize(13U, 0U) == 13U);

extern "C" {

// Declarations only; every definition is constant-initialised.
extern uint8 Hostlink_initVar;
extern volatile uint8 Hostlink_txBuffer[Hostlink_TX_BUFFER_SIZE];
extern volatile uint8 Hostlink_txBufferRead;
extern uint8 Hostlink_txBufferWrite;
extern Hostlink_BACKUP_STRUCT Hostlink_backup;

// Every operation runs in the foreground unless it says otherwise; the queue
// has one producer (the foreground, which owns the write index) and one
// consumer (Hostlink_TXISR, which owns the read index). Output operations do
// nothing before the first Hostlink_Start, unless noted.

// First call: Hostlink_Init, then Hostlink_initVar = 1; every call: Hostlink_Enable.
void Hostlink_Start(void);
// Installs Hostlink_TXISR at priority 1 and writes the port's constants; enables nothing.
void Hostlink_Init(void);
// Status interrupt, interrupt 1 (a stale request dropped) and clock on, in a critical section.
void Hostlink_Enable(void);
// Clock, status interrupt and interrupt 1 off; the queue and the FIFO stay.
void Hostlink_Stop(void);
// The transmit status byte, unmasked: 0x01 the last byte written has left, 0x02 FIFO empty, 0x04 full.
uint8 Hostlink_ReadTxStatus(void);
// Masks nothing: straight into an idle FIFO, else into the queue, waiting
// without limit while 13 bytes are queued; makes the handler run if the FIFO
// is already empty. Works before Hostlink_Start too.
void Hostlink_PutChar(uint8 txDataByte);
// As Hostlink_PutChar, with interrupt 1 masked around the index accesses; with
// a full queue it waits for room, interrupt 1 enabled meanwhile.
void Hostlink_WriteTxData(uint8 txDataByte);
// Hostlink_PutChar for each byte up to the NUL (not sent); shorter than 65 536 bytes.
void Hostlink_PutString(const char8* string);
// Hostlink_PutChar for `byteCount` bytes, zeros included.
void Hostlink_PutArray(const uint8* string, uint8 byteCount);
// Sends the byte, then 0x0D and 0x0A.
void Hostlink_PutCRLF(uint8 txDataByte);
// Bytes queued (not those in the FIFO), 0 to 13, interrupt 1 masked meanwhile.
uint8 Hostlink_GetTxBufferSize(void);
// Handler of interrupt 1 (priority 1): refills the FIFO from the queue while
// both have something to give and take.
void Hostlink_TXISR(void);

// This configuration has no control register and no address mode.
// Always 0.
uint8 Hostlink_ReadControlRegister(void);
// Does nothing.
void Hostlink_WriteControlRegister(uint8 control);
// The transmit status bits that raise interrupt 1 (0x02, FIFO empty, after Hostlink_Init).
void Hostlink_SetTxInterruptMode(uint8 intSrc);
// Does nothing.
void Hostlink_SetTxAddressMode(uint8 addressMode);
// Empties the FIFO (critical section) and the queue (interrupt 1 masked).
void Hostlink_ClearTxBuffer(void);
// By `retMode` (Hostlink_BREAK_*): starts a break (a zero byte in 13-bit
// characters, behind what waits in the FIFO), waits for it to end and
// restores the timing; waits without limit.
void Hostlink_SendBreak(uint8 retMode);

// Sleep and wake (Hostlink_PM).
// Records whether the port runs, then Hostlink_Stop.
void Hostlink_Sleep(void);
// Empties the FIFO and the queue, then Hostlink_Enable if the port ran at Hostlink_Sleep.
void Hostlink_Wakeup(void);
// Do nothing: the constants survive sleep.
void Hostlink_SaveConfig(void);
void Hostlink_RestoreConfig(void);
}
