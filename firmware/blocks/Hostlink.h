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
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern uint8 Hostlink_initVar;
extern volatile uint8 Hostlink_txBuffer[Hostlink_TX_BUFFER_SIZE];
extern volatile uint8 Hostlink_txBufferRead;
extern uint8 Hostlink_txBufferWrite;
extern Hostlink_BACKUP_STRUCT Hostlink_backup;
// NOLINTEND(bugprone-dynamic-static-initializers)

void Hostlink_Start(void);
void Hostlink_Init(void);
void Hostlink_Enable(void);
void Hostlink_Stop(void);
uint8 Hostlink_ReadTxStatus(void);
void Hostlink_PutChar(uint8 txDataByte);
void Hostlink_WriteTxData(uint8 txDataByte);
void Hostlink_PutString(const char8* string);
void Hostlink_PutArray(const uint8* string, uint8 byteCount);
void Hostlink_PutCRLF(uint8 txDataByte);
uint8 Hostlink_GetTxBufferSize(void);
void Hostlink_TXISR(void);

uint8 Hostlink_ReadControlRegister(void);
void Hostlink_WriteControlRegister(uint8 control);
void Hostlink_SetTxInterruptMode(uint8 intSrc);
void Hostlink_SetTxAddressMode(uint8 addressMode);
void Hostlink_ClearTxBuffer(void);
void Hostlink_SendBreak(uint8 retMode);

void Hostlink_Sleep(void);
void Hostlink_Wakeup(void);
void Hostlink_SaveConfig(void);
void Hostlink_RestoreConfig(void);
}
