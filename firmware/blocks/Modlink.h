// Radio serial port: full duplex, polled transmit through the 4-byte hardware
// FIFO, interrupt-fed 32-byte receive ring buffer.
#pragma once

#include "cytypes.h"

// All 32 slots are usable: equal read and write indices mean an empty ring when
// Modlink_rxBufferLoopDetect is zero and a full one otherwise.
constexpr uint8 Modlink_RX_BUFFER_SIZE = 32U;

// Transmit status byte.
constexpr uint8 Modlink_TX_STS_COMPLETE = 0x01U;
constexpr uint8 Modlink_TX_STS_FIFO_EMPTY = 0x02U;
// With neither empty nor full set, the FIFO holds one to three bytes, which
// Modlink_GetTxBufferSize reports as 1.
constexpr uint8 Modlink_TX_STS_FIFO_FULL = 0x04U;
// Receive status byte.
constexpr uint8 Modlink_RX_STS_ERRORS = 0x1EU;
constexpr uint8 Modlink_RX_STS_BYTE_WAITING = 0x20U;
// Not taken from the hardware: Modlink_ReadRxStatus masks the register with 0x7F, then reports the
// software overflow flag here and clears it.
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
extern uint8 Modlink_initVar;
// Modlink_GetByte returns this in its high byte and zeroes it: status 0x08 with data 0x41 gives
// 0x0841.
extern uint8 Modlink_errorStatus;
extern volatile uint8 Modlink_rxBuffer[Modlink_RX_BUFFER_SIZE];
extern volatile uint8 Modlink_rxBufferRead;
extern volatile uint8 Modlink_rxBufferWrite;
extern volatile uint8 Modlink_rxBufferLoopDetect;
extern volatile uint8 Modlink_rxBufferOverflow;
extern Modlink_BACKUP_STRUCT Modlink_backup;

// Every operation runs in the foreground unless it says otherwise; none is
// re-entrant and none takes a lock of its own beyond what it names. Output
// operations do nothing before the first Modlink_Start, unless noted.

// Set-up and transmit path.
// First call: Modlink_Init, then Modlink_initVar = 1; every call: Modlink_Enable.
void Modlink_Start(void);
// Installs Modlink_RXISR at priority 0 and writes the port's constants; enables nothing.
void Modlink_Init(void);
// Bit counter, status interrupts, interrupt 0 and clock on, in a critical section.
void Modlink_Enable(void);
// Undoes Modlink_Enable (interrupt 0 off); the ring buffer, both FIFOs and initVar stay.
void Modlink_Stop(void);
// Queues one byte; never waits and never looks at the FIFO: callers keep it from filling.
void Modlink_WriteTxData(uint8 txDataByte);
// The transmit status byte, unmasked: 0x01 the last byte written has left, 0x02 FIFO empty, 0x04 full.
uint8 Modlink_ReadTxStatus(void);
// Waits, without limit, while the FIFO is full, then queues the byte; works before Modlink_Start too.
void Modlink_PutChar(uint8 txDataByte);
// Modlink_PutChar for each byte up to the NUL (not sent); shorter than 65 536 bytes.
void Modlink_PutString(const char8* string);
// Modlink_PutChar for `byteCount` bytes, zeros included; returns once the last is in the FIFO.
void Modlink_PutArray(const uint8* string, uint8 byteCount);
// Sends the byte, then 0x0D and 0x0A.
void Modlink_PutCRLF(uint8 txDataByte);

// Receive path.
// Handler of interrupt 0 (priority 0): empties the FIFO into the ring buffer,
// every byte stored, overwriting the oldest when full (overflow recorded).
void Modlink_RXISR(void);
// The oldest unread byte, interrupt 0 masked meanwhile and enabled at the end
// whatever it was; an empty buffer gives one read of the FIFO register. Never waits.
uint8 Modlink_ReadRxData(void);
// As Modlink_ReadRxData, but an empty buffer gives a byte taken straight from
// the FIFO if one waits without error bits, otherwise 0.
uint8 Modlink_GetChar(void);
// High byte: the error bits gathered since the last call (then cleared); low byte: Modlink_ReadRxData.
uint16 Modlink_GetByte(void);
// Unread bytes, 0 to 32, with interrupt 0 masked while the indices are read.
uint8 Modlink_GetRxBufferSize(void);
// The count of Modlink_GetRxBufferSize, read with the handler live: a byte
// stored meanwhile may or may not be counted. For callers to which that byte
// makes no difference, and for polling loops, which must not write the
// interrupt controller on every pass.
uint8 Modlink_PeekRxBufferSize(void);
// Empties the hardware FIFO (critical section) and the ring buffer and clears
// both buffer flags; Modlink_errorStatus stays.
void Modlink_ClearRxBuffer(void);
// The receive status byte masked with 0x7F, plus 0x80 once after a software overflow.
uint8 Modlink_ReadRxStatus(void);

// Other operations. This configuration has no control register, no address
// matching and no transmit interrupt.
// Always 0.
uint8 Modlink_ReadControlRegister(void);
// Does nothing.
void Modlink_WriteControlRegister(uint8 control);
// The receive status bits that raise interrupt 0 (0x20 after Modlink_Init).
void Modlink_SetRxInterruptMode(uint8 intSrc);
// The transmit status bits that may interrupt (0 after Modlink_Init).
void Modlink_SetTxInterruptMode(uint8 intSrc);
// Does nothing.
void Modlink_SetRxAddressMode(uint8 addressMode);
// Writes the receive address register 1; nothing reads it back.
void Modlink_SetRxAddress1(uint8 address);
// Writes the receive address register 2; nothing reads it back.
void Modlink_SetRxAddress2(uint8 address);
// Does nothing.
void Modlink_SetTxAddressMode(uint8 addressMode);
// How full the transmit FIFO is: 4, 1 (one to three bytes) or 0.
uint8 Modlink_GetTxBufferSize(void);
// Empties the hardware transmit FIFO, in a critical section.
void Modlink_ClearTxBuffer(void);
// By `retMode` (Modlink_BREAK_*): starts a break (a zero byte in 13-bit
// characters), waits for it to end and restores the timing; waits without limit.
void Modlink_SendBreak(uint8 retMode);

// Sleep and wake (Modlink_PM).
// Records whether the port runs, then Modlink_Stop.
void Modlink_Sleep(void);
// Empties both directions, then Modlink_Enable if the port ran at Modlink_Sleep.
void Modlink_Wakeup(void);
// Do nothing: the constants survive sleep.
void Modlink_SaveConfig(void);
void Modlink_RestoreConfig(void);
}
