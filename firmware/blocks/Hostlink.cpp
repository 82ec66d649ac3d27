// Host serial port: life cycle, the transmit queue's producer side and the
// remaining port operations. The handler is in Hostlink_INT, sleep and wake in
// Hostlink_PM.
#include "Hostlink.h"

#include "Hostlink_IntClock.h"
#include "Regbits.h"
#include "cyplatform.h"

namespace {

inline void Hostlink_TxIntOff() {
  HwWrite32(Hostlink_TXInternalInterrupt__INTC_CLR_EN_REG, Hostlink_TXInternalInterrupt__INTC_MASK);
}
inline void Hostlink_TxIntOn() {
  HwWrite32(Hostlink_TXInternalInterrupt__INTC_SET_EN_REG, Hostlink_TXInternalInterrupt__INTC_MASK);
}

// ARMv7-M: a write to the system control space, the interrupt controller's
// home, takes effect when it completes, and only instructions fetched after
// that are sure to run under it. Code that relies on the new setting comes
// after a DSB and an ISB (CyHwSync).
inline void Hostlink_TxIntOffSync() {
  Hostlink_TxIntOff();
  CyHwSync();
}
inline void Hostlink_TxIntOnSync() {
  Hostlink_TxIntOn();
  CyHwSync();
}

// Stores a byte in the slot the write index names, then publishes the new
// index: the handler must never see the index before the byte.
void Hostlink_Enqueue(uint8 locTxBufferWrite, uint8 txDataByte) {
  if (locTxBufferWrite > Hostlink_TX_INDEX_LAST) {
    locTxBufferWrite = 0U;
  }
  Hostlink_txBuffer[locTxBufferWrite] = txDataByte;
  locTxBufferWrite = static_cast<uint8>(locTxBufferWrite + 1U);
  // Volatile store: ordered after the slot and before the status read and
  // pending request that follow.
  *static_cast<volatile uint8*>(&Hostlink_txBufferWrite) = locTxBufferWrite;
}

bool Hostlink_FifoFull() {
  return (HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_FIFO_FULL) != 0U;
}

}  // namespace

extern "C" {

uint8 Hostlink_initVar;
volatile uint8 Hostlink_txBuffer[Hostlink_TX_BUFFER_SIZE];
volatile uint8 Hostlink_txBufferRead;
uint8 Hostlink_txBufferWrite;

// ------------------------------------------------------------ life cycle

void Hostlink_Start(void) {
  if (Hostlink_initVar == 0U) {
    Hostlink_Init();
    Hostlink_initVar = 1U;
  }
  Hostlink_Enable();
}

void Hostlink_Init(void) {
  (void)CyIntSetVector(Hostlink_TXInternalInterrupt__INTC_NUMBER, &Hostlink_TXISR);
  CyIntSetPriority(Hostlink_TXInternalInterrupt__INTC_NUMBER, Hostlink_TXInternalInterrupt__INTC_PRIOR_NUM);
  HwWrite8(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D0_REG, Hostlink_TX_BIT_CLK_D0);
  HwWrite8(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, Hostlink_TX_BIT_CLK_D1);
  HwWrite8(Hostlink_BUART_sTX_TxSts__MASK_REG, Hostlink_TX_INT_SOURCES);
}

void Hostlink_Enable(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Regbits_Set8(Hostlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG, Hostlink_AUX_INT_ENABLE);
  // A request left over from before the port ran is dropped.
  HwWrite32(Hostlink_TXInternalInterrupt__INTC_CLR_PD_REG, Hostlink_TXInternalInterrupt__INTC_MASK);
  Hostlink_TxIntOn();
  Hostlink_IntClock_Start();
  CyExitCriticalSection(enableInterrupts);
}

void Hostlink_Stop(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Hostlink_IntClock_Stop();
  Regbits_Clear8(Hostlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG, Hostlink_AUX_INT_ENABLE);
  Hostlink_TxIntOff();
  CyExitCriticalSection(enableInterrupts);
}

// ------------------------------------------------------------ transmit path

uint8 Hostlink_ReadTxStatus(void) { return HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG); }

// Masks nothing: the foreground alone moves the write index and the handler
// alone the read index.
void Hostlink_PutChar(uint8 txDataByte) {
  uint8 locTxBufferWrite = Hostlink_txBufferWrite;
  uint8 locTxBufferRead = Hostlink_txBufferRead;
  while (Hostlink_QueueFull(locTxBufferWrite, locTxBufferRead)) {
    CyWaitHint();
    locTxBufferWrite = Hostlink_txBufferWrite;
    locTxBufferRead = Hostlink_txBufferRead;
  }

  if (locTxBufferRead == locTxBufferWrite && !Hostlink_FifoFull()) {
    HwWrite8(Hostlink_BUART_sTX_TxShifter_u0__F0_REG, txDataByte);
    return;
  }
  Hostlink_Enqueue(locTxBufferWrite, txDataByte);
  // An already empty FIFO requests nothing more: make the handler run.
  if ((HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_FIFO_EMPTY) != 0U) {
    HwWrite32(Hostlink_TXInternalInterrupt__INTC_SET_PD_REG, Hostlink_TXInternalInterrupt__INTC_MASK);
  }
}

// With a full queue this waits for room as Hostlink_PutChar does, rather than
// overwrite a byte that is still queued. Only the handler makes room, so the
// wait runs with interrupt 1 enabled, and the queue is checked again once it
// is disabled: an enable and a disable back to back give the core no
// instruction at which it has to take the request.
void Hostlink_WriteTxData(uint8 txDataByte) {
  if (Hostlink_initVar == 0U) {
    return;
  }
  Hostlink_TxIntOffSync();
  while (Hostlink_QueueFull(Hostlink_txBufferWrite, Hostlink_txBufferRead)) {
    Hostlink_TxIntOnSync();
    while (Hostlink_QueueFull(Hostlink_txBufferWrite, Hostlink_txBufferRead)) {
      CyWaitHint();
    }
    Hostlink_TxIntOffSync();
  }
  if (Hostlink_txBufferRead == Hostlink_txBufferWrite && !Hostlink_FifoFull()) {
    HwWrite8(Hostlink_BUART_sTX_TxShifter_u0__F0_REG, txDataByte);
  } else {
    Hostlink_Enqueue(Hostlink_txBufferWrite, txDataByte);
  }
  // A FIFO-empty request that came in meanwhile is taken here.
  Hostlink_TxIntOn();
}

void Hostlink_PutString(const char8* string) {
  if (Hostlink_initVar != 0U) {
    for (uint16 bufIndex = 0U; string[bufIndex] != '\0'; ++bufIndex) {
      Hostlink_PutChar(static_cast<uint8>(string[bufIndex]));
    }
  }
}

void Hostlink_PutArray(const uint8* string, uint8 byteCount) {
  if (Hostlink_initVar != 0U) {
    for (uint8 bufIndex = 0U; bufIndex < byteCount; ++bufIndex) {
      Hostlink_PutChar(string[bufIndex]);
    }
  }
}

void Hostlink_PutCRLF(uint8 txDataByte) {
  if (Hostlink_initVar != 0U) {
    Hostlink_PutChar(txDataByte);
    Hostlink_PutChar(0x0DU);
    Hostlink_PutChar(0x0AU);
  }
}

uint8 Hostlink_GetTxBufferSize(void) {
  Hostlink_TxIntOff();
  const uint8 size = Hostlink_QueueSize(Hostlink_txBufferWrite, Hostlink_txBufferRead);
  Hostlink_TxIntOn();
  return size;
}

// ------------------------------------------------------------ other operations

// This configuration has no control register and no address mode.
uint8 Hostlink_ReadControlRegister(void) { return 0U; }

void Hostlink_WriteControlRegister(uint8 control) { (void)control; }

void Hostlink_SetTxInterruptMode(uint8 intSrc) { HwWrite8(Hostlink_BUART_sTX_TxSts__MASK_REG, intSrc); }

void Hostlink_SetTxAddressMode(uint8 addressMode) { (void)addressMode; }

void Hostlink_ClearTxBuffer(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Regbits_Set8(Hostlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG, Hostlink_AUX_FIFO_CLEAR);
  Regbits_Clear8(Hostlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG, Hostlink_AUX_FIFO_CLEAR);
  CyExitCriticalSection(enableInterrupts);

  // Emptying the FIFO may just have requested the handler: it is kept out
  // before the indices change.
  Hostlink_TxIntOffSync();
  // Volatile stores: neither moves out past the enable.
  Hostlink_txBufferRead = 0U;
  *static_cast<volatile uint8*>(&Hostlink_txBufferWrite) = 0U;
  Hostlink_TxIntOn();
}

// A break is a zero byte sent with a 13-bit character. It goes straight into
// the FIFO, behind whatever waits there; the queue is not consulted.
void Hostlink_SendBreak(uint8 retMode) {
  static uint8 txPeriod;

  if (Hostlink_initVar == 0U) {
    return;
  }
  if (retMode == Hostlink_BREAK_START || retMode == Hostlink_BREAK_WHOLE) {
    txPeriod = HwRead8(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG);
    HwWrite8(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, Hostlink_TX_BIT_CLK_D1_BREAK);
    HwWrite8(Hostlink_BUART_sTX_TxShifter_u0__F0_REG, 0x00U);
    while ((HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_FIFO_EMPTY) != 0U) {
    }
  }
  if (retMode == Hostlink_BREAK_FINISH_WAIT || retMode == Hostlink_BREAK_WHOLE) {
    while ((HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_COMPLETE) == 0U) {
    }
  }
  if (retMode == Hostlink_BREAK_FINISH_WAIT || retMode == Hostlink_BREAK_FINISH_NOW ||
      retMode == Hostlink_BREAK_WHOLE) {
    HwWrite8(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, txPeriod);
  }
}

}  // extern "C"
