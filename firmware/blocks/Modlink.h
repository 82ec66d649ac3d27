// Radio serial port: full duplex, polled transmit through the 4-byte hardware
// FIFO, interrupt-fed 32-byte receive ring buffer.
#pragma once

#include "cytypes.h"

constexpr uint8 Modlink_RX_BUFFER_SIZE = 32U;

// Transmit status byte.
constexpr uint8 Modlink_TX_STS_COMPLETE = 0x01U;
constexpr uint8 Modlink_TX_STS_FIFO_EMPTY = 0x02U;
constexpr uint8 Modlink_TX_STS_FIFO_FULL = 0x04U;
// Receive status byte.
constexpr uint8 Modlink_RX_STS_ERRORS = 0x1EU;
constexpr uint8 Modlink_RX_STS_BYTE_WAITING = 0x20U;
constexpr uint8 Modlink_RX_STS_SOFT_OVERFLOW = 0x80U;
constexpr uint8 Modlink_RX_STS_HW_BITS = 0x7FU;

// Auxiliary control bits.
constexpr uint8 Modlink_AUX_FIFO_CLEAR = 0x01U;
constexpr uint8 Modlink_AUX_INT_ENABLE = 0x10U;
constexpr uint8 Modlink_AUX_COUNTER_RUN = 0x20U;

// Register constants of the bit timing: 16 clock ticks per bit.
constexpr uint8 Modlink_RX_BIT_COUNTER_PERIOD = 0x75U;
constexpr uint8 Modlink_TX_BIT_CLK_D0 = 14U;
constexpr uint8 Modlink_TX_BIT_CLK_D1 = 143U;
constexpr uint8 Modlink_TX_BIT_CLK_D1_BREAK = 207U;
constexpr uint8 Modlink_RX_INT_SOURCES = Modlink_RX_STS_BYTE_WAITING;
constexpr uint8 Modlink_TX_INT_SOURCES = 0x00U;

// Send-break modes.
constexpr uint8 Modlink_BREAK_START = 0x00U;
constexpr uint8 Modlink_BREAK_FINISH_WAIT = 0x01U;
constexpr uint8 Modlink_BREAK_FINISH_NOW = 0x02U;
constexpr uint8 Modlink_BREAK_WHOLE = 0x03U;

static_assert(Modlink_TX_BIT_CLK_D0 == 16U - 2U && Modlink_TX_BIT_CLK_D1 == 9U * 16U - 1U &&
              Modlink_TX_BIT_CLK_D1_BREAK == 13U * 16U - 1U);

struct Modlink_backupStruct_ {
  uint8 enableState;
};
using Modlink_BACKUP_STRUCT = Modlink_backupStruct_;

extern "C" {

// Declarations only; every definition is constant-initialised.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern uint8 Modlink_initVar;
extern uint8 Modlink_errorStatus;
extern volatile uint8 Modlink_rxBuffer[Modlink_RX_BUFFER_SIZE];
extern volatile uint8 Modlink_rxBufferRead;
extern volatile uint8 Modlink_rxBufferWrite;
extern volatile uint8 Modlink_rxBufferLoopDetect;
extern volatile uint8 Modlink_rxBufferOverflow;
extern Modlink_BACKUP_STRUCT Modlink_backup;
// NOLINTEND(bugprone-dynamic-static-initializers)

// Set-up and transmit path.
void Modlink_Start(void);
void Modlink_Init(void);
void Modlink_Enable(void);
void Modlink_Stop(void);
void Modlink_WriteTxData(uint8 txDataByte);
uint8 Modlink_ReadTxStatus(void);
void Modlink_PutChar(uint8 txDataByte);
void Modlink_PutString(const char8* string);
void Modlink_PutArray(const uint8* string, uint8 byteCount);
void Modlink_PutCRLF(uint8 txDataByte);

// Receive path.
void Modlink_RXISR(void);
uint8 Modlink_ReadRxData(void);
uint8 Modlink_GetChar(void);
uint16 Modlink_GetByte(void);
uint8 Modlink_GetRxBufferSize(void);
// The count of Modlink_GetRxBufferSize, read with the handler live: a byte
// stored meanwhile may or may not be counted. For callers to which that byte
// makes no difference, and for polling loops, which must not write the
// interrupt controller on every pass.
uint8 Modlink_PeekRxBufferSize(void);
void Modlink_ClearRxBuffer(void);
uint8 Modlink_ReadRxStatus(void);

// Other operations.
uint8 Modlink_ReadControlRegister(void);
void Modlink_WriteControlRegister(uint8 control);
void Modlink_SetRxInterruptMode(uint8 intSrc);
void Modlink_SetTxInterruptMode(uint8 intSrc);
void Modlink_SetRxAddressMode(uint8 addressMode);
void Modlink_SetRxAddress1(uint8 address);
void Modlink_SetRxAddress2(uint8 address);
void Modlink_SetTxAddressMode(uint8 addressMode);
uint8 Modlink_GetTxBufferSize(void);
void Modlink_ClearTxBuffer(void);
void Modlink_SendBreak(uint8 retMode);

// Sleep and wake.
void Modlink_Sleep(void);
void Modlink_Wakeup(void);
void Modlink_SaveConfig(void);
void Modlink_RestoreConfig(void);
}
