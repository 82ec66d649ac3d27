// Radio serial port: life cycle, transmit path, receive-buffer reads and the
// remaining port operations. The receive handler is in Modlink_INT, sleep and
// wake in Modlink_PM.
#include "Modlink.h"

#include "Modlink_IntClock.h"
#include "Regbits.h"
#include "cyplatform.h"

namespace {

// The ring buffer is guarded against the handler by masking interrupt 0 alone,
// so the other interrupts stay live.
inline void Modlink_RxIntOff() {
  HwWrite32(Modlink_RXInternalInterrupt__INTC_CLR_EN_REG, Modlink_RXInternalInterrupt__INTC_MASK);
}
inline void Modlink_RxIntOn() {
  HwWrite32(Modlink_RXInternalInterrupt__INTC_SET_EN_REG, Modlink_RXInternalInterrupt__INTC_MASK);
}

// Takes the oldest byte from the ring buffer, which is known not to be empty.
// Interrupt 0 is off.
uint8 Modlink_TakeBuffered(uint8 locRxBufferRead) {
  const uint8 byte = Modlink_rxBuffer[locRxBufferRead];
  locRxBufferRead = static_cast<uint8>(locRxBufferRead + 1U);
  if (locRxBufferRead >= Modlink_RX_BUFFER_SIZE) {
    locRxBufferRead = 0U;
  }
  Modlink_rxBufferRead = locRxBufferRead;
  if (Modlink_rxBufferLoopDetect != 0U) {
    Modlink_rxBufferLoopDetect = 0U;
  }
  return byte;
}

// Unread bytes by the three rules: equal indices are a full buffer when the
// loop-detect flag is set and an empty one otherwise; else the distance from
// the read index to the write index, around the end of the ring.
constexpr uint8 Modlink_Count(uint8 read, uint8 write, uint8 loopDetect) {
  if (read == write) {
    return (loopDetect != 0U) ? Modlink_RX_BUFFER_SIZE : 0U;
  }
  if (read < write) {
    return static_cast<uint8>(write - read);
  }
  return static_cast<uint8>(static_cast<uint8>(write - read) + Modlink_RX_BUFFER_SIZE);
}

// The same count in fewer instructions, the ring's size being a power of two.
constexpr uint8 Modlink_CountShort(uint8 read, uint8 write, uint8 loopDetect) {
  const auto n = static_cast<uint8>(static_cast<uint8>(write - read) & (Modlink_RX_BUFFER_SIZE - 1U));
  return (n == 0U && loopDetect != 0U) ? Modlink_RX_BUFFER_SIZE : n;
}

constexpr bool Modlink_CountsAgree() {
  for (uint8 read = 0U; read < Modlink_RX_BUFFER_SIZE; ++read) {
    for (uint8 write = 0U; write < Modlink_RX_BUFFER_SIZE; ++write) {
      for (uint8 loop = 0U; loop < 2U; ++loop) {
        if (Modlink_Count(read, write, loop) != Modlink_CountShort(read, write, loop)) {
          return false;
        }
      }
    }
  }
  return true;
}
static_assert(Modlink_CountsAgree());

}  // namespace

extern "C" {

uint8 Modlink_initVar;
uint8 Modlink_errorStatus;
volatile uint8 Modlink_rxBuffer[Modlink_RX_BUFFER_SIZE];
volatile uint8 Modlink_rxBufferRead;
volatile uint8 Modlink_rxBufferWrite;
volatile uint8 Modlink_rxBufferLoopDetect;
volatile uint8 Modlink_rxBufferOverflow;

// ------------------------------------------------------------ life cycle

void Modlink_Start(void) {
  if (Modlink_initVar == 0U) {
    Modlink_Init();
    Modlink_initVar = 1U;
  }
  Modlink_Enable();
}

void Modlink_Init(void) {
  (void)CyIntSetVector(Modlink_RXInternalInterrupt__INTC_NUMBER, &Modlink_RXISR);
  CyIntSetPriority(Modlink_RXInternalInterrupt__INTC_NUMBER, Modlink_RXInternalInterrupt__INTC_PRIOR_NUM);
  Modlink_errorStatus = 0U;
  HwWrite8(Modlink_BUART_sRX_RxBitCounter__PERIOD_REG, Modlink_RX_BIT_COUNTER_PERIOD);
  HwWrite8(Modlink_BUART_sRX_RxSts__MASK_REG, Modlink_RX_INT_SOURCES);
  HwWrite8(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D0_REG, Modlink_TX_BIT_CLK_D0);
  HwWrite8(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, Modlink_TX_BIT_CLK_D1);
  HwWrite8(Modlink_BUART_sTX_TxSts__MASK_REG, Modlink_TX_INT_SOURCES);
}

// The auxiliary control and clock enable registers are shared with other
// blocks: all changes run with every interrupt masked.
void Modlink_Enable(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Regbits_Set8(Modlink_BUART_sRX_RxBitCounter__CONTROL_AUX_CTL_REG, Modlink_AUX_COUNTER_RUN);
  Regbits_Set8(Modlink_BUART_sRX_RxSts__STATUS_AUX_CTL_REG, Modlink_AUX_INT_ENABLE);
  Modlink_RxIntOn();
  Regbits_Set8(Modlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG, Modlink_AUX_INT_ENABLE);
  Modlink_IntClock_Start();
  CyExitCriticalSection(enableInterrupts);
}

void Modlink_Stop(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Regbits_Clear8(Modlink_BUART_sRX_RxBitCounter__CONTROL_AUX_CTL_REG, Modlink_AUX_COUNTER_RUN);
  Modlink_IntClock_Stop();
  Regbits_Clear8(Modlink_BUART_sRX_RxSts__STATUS_AUX_CTL_REG, Modlink_AUX_INT_ENABLE);
  Modlink_RxIntOff();
  Regbits_Clear8(Modlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG, Modlink_AUX_INT_ENABLE);
  CyExitCriticalSection(enableInterrupts);
}

// ------------------------------------------------------------ transmit path

void Modlink_WriteTxData(uint8 txDataByte) {
  if (Modlink_initVar != 0U) {
    HwWrite8(Modlink_BUART_sTX_TxShifter_u0__F0_REG, txDataByte);
  }
}

uint8 Modlink_ReadTxStatus(void) { return HwRead8(Modlink_BUART_sTX_TxSts__STATUS_REG); }

void Modlink_PutChar(uint8 txDataByte) {
  while ((HwRead8(Modlink_BUART_sTX_TxSts__STATUS_REG) & Modlink_TX_STS_FIFO_FULL) != 0U) {
  }
  HwWrite8(Modlink_BUART_sTX_TxShifter_u0__F0_REG, txDataByte);
}

void Modlink_PutString(const char8* string) {
  if (Modlink_initVar != 0U) {
    for (uint16 bufIndex = 0U; string[bufIndex] != '\0'; ++bufIndex) {
      Modlink_PutChar(static_cast<uint8>(string[bufIndex]));
    }
  }
}

void Modlink_PutArray(const uint8* string, uint8 byteCount) {
  if (Modlink_initVar != 0U) {
    for (uint8 bufIndex = 0U; bufIndex < byteCount; ++bufIndex) {
      Modlink_PutChar(string[bufIndex]);
    }
  }
}

void Modlink_PutCRLF(uint8 txDataByte) {
  if (Modlink_initVar != 0U) {
    Modlink_PutChar(txDataByte);
    Modlink_PutChar(0x0DU);
    Modlink_PutChar(0x0AU);
  }
}

// ------------------------------------------------------------ receive path

uint8 Modlink_ReadRxData(void) {
  uint8 rxData;
  Modlink_RxIntOff();
  const uint8 locRxBufferRead = Modlink_rxBufferRead;
  const uint8 locRxBufferWrite = Modlink_rxBufferWrite;
  if (Modlink_rxBufferLoopDetect != 0U || locRxBufferRead != locRxBufferWrite) {
    rxData = Modlink_TakeBuffered(locRxBufferRead);
  } else {
    // Nothing buffered: whatever the FIFO register gives. With the handler
    // live this is a byte that came in while interrupt 0 was off, if any.
    rxData = HwRead8(Modlink_BUART_sRX_RxShifter_u0__F0_REG);
  }
  Modlink_RxIntOn();
  return rxData;
}

uint8 Modlink_GetChar(void) {
  uint8 rxData = 0U;
  Modlink_RxIntOff();
  const uint8 locRxBufferRead = Modlink_rxBufferRead;
  const uint8 locRxBufferWrite = Modlink_rxBufferWrite;
  if (Modlink_rxBufferLoopDetect != 0U || locRxBufferRead != locRxBufferWrite) {
    rxData = Modlink_TakeBuffered(locRxBufferRead);
  } else {
    const uint8 rxStatus = HwRead8(Modlink_BUART_sRX_RxSts__STATUS_REG);
    if ((rxStatus & Modlink_RX_STS_BYTE_WAITING) != 0U) {
      rxData = HwRead8(Modlink_BUART_sRX_RxShifter_u0__F0_REG);
      if ((rxStatus & Modlink_RX_STS_ERRORS) != 0U) {
        rxData = 0U;  // a byte received with errors is dropped
      }
    }
  }
  Modlink_RxIntOn();
  return rxData;
}

uint16 Modlink_GetByte(void) {
  Modlink_RxIntOff();
  // Read and cleared with the handler kept out; the volatile view keeps the
  // compiler from moving either access out of that window.
  volatile uint8& errorStatus = Modlink_errorStatus;
  const uint16 locErrorStatus = errorStatus;
  errorStatus = 0U;
  Modlink_RxIntOn();
  return static_cast<uint16>((locErrorStatus << 8U) | Modlink_ReadRxData());
}

uint8 Modlink_GetRxBufferSize(void) {
  Modlink_RxIntOff();
  const uint8 size = Modlink_Count(Modlink_rxBufferRead, Modlink_rxBufferWrite, Modlink_rxBufferLoopDetect);
  Modlink_RxIntOn();
  return size;
}

uint8 Modlink_PeekRxBufferSize(void) {
  return Modlink_CountShort(Modlink_rxBufferRead, Modlink_rxBufferWrite, Modlink_rxBufferLoopDetect);
}

void Modlink_ClearRxBuffer(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Regbits_Set8(Modlink_BUART_sRX_RxShifter_u0__DP_AUX_CTL_REG, Modlink_AUX_FIFO_CLEAR);
  Regbits_Clear8(Modlink_BUART_sRX_RxShifter_u0__DP_AUX_CTL_REG, Modlink_AUX_FIFO_CLEAR);
  CyExitCriticalSection(enableInterrupts);

  Modlink_RxIntOff();
  Modlink_rxBufferRead = 0U;
  Modlink_rxBufferWrite = 0U;
  Modlink_rxBufferLoopDetect = 0U;
  Modlink_rxBufferOverflow = 0U;
  Modlink_RxIntOn();
}

uint8 Modlink_ReadRxStatus(void) {
  uint8 status = static_cast<uint8>(HwRead8(Modlink_BUART_sRX_RxSts__STATUS_REG) & Modlink_RX_STS_HW_BITS);
  if (Modlink_rxBufferOverflow != 0U) {
    status = static_cast<uint8>(status | Modlink_RX_STS_SOFT_OVERFLOW);
    Modlink_rxBufferOverflow = 0U;
  }
  return status;
}

// ------------------------------------------------------------ other operations

// This configuration has no control register and no address matching.
uint8 Modlink_ReadControlRegister(void) { return 0U; }

void Modlink_WriteControlRegister(uint8 control) { (void)control; }

void Modlink_SetRxInterruptMode(uint8 intSrc) { HwWrite8(Modlink_BUART_sRX_RxSts__MASK_REG, intSrc); }

void Modlink_SetTxInterruptMode(uint8 intSrc) { HwWrite8(Modlink_BUART_sTX_TxSts__MASK_REG, intSrc); }

void Modlink_SetRxAddressMode(uint8 addressMode) { (void)addressMode; }

void Modlink_SetRxAddress1(uint8 address) { HwWrite8(Modlink_BUART_sRX_RxShifter_u0__D0_REG, address); }

void Modlink_SetRxAddress2(uint8 address) { HwWrite8(Modlink_BUART_sRX_RxShifter_u0__D1_REG, address); }

void Modlink_SetTxAddressMode(uint8 addressMode) { (void)addressMode; }

uint8 Modlink_GetTxBufferSize(void) {
  const uint8 txStatus = HwRead8(Modlink_BUART_sTX_TxSts__STATUS_REG);
  if ((txStatus & Modlink_TX_STS_FIFO_FULL) != 0U) {
    return 4U;
  }
  if ((txStatus & Modlink_TX_STS_FIFO_EMPTY) != 0U) {
    return 0U;
  }
  return 1U;  // one to three bytes: the status tells no more
}

void Modlink_ClearTxBuffer(void) {
  const uint8 enableInterrupts = CyEnterCriticalSection();
  Regbits_Set8(Modlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG, Modlink_AUX_FIFO_CLEAR);
  Regbits_Clear8(Modlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG, Modlink_AUX_FIFO_CLEAR);
  CyExitCriticalSection(enableInterrupts);
}

// A break is a zero byte sent with a 13-bit character, so the line stays low
// long enough to be seen as one.
void Modlink_SendBreak(uint8 retMode) {
  static uint8 txPeriod;

  if (Modlink_initVar == 0U) {
    return;
  }
  if (retMode == Modlink_BREAK_START || retMode == Modlink_BREAK_WHOLE) {
    txPeriod = HwRead8(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG);
    HwWrite8(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, Modlink_TX_BIT_CLK_D1_BREAK);
    HwWrite8(Modlink_BUART_sTX_TxShifter_u0__F0_REG, 0x00U);
    uint8 tmpStat;
    do {
      tmpStat = HwRead8(Modlink_BUART_sTX_TxSts__STATUS_REG);
    } while ((tmpStat & Modlink_TX_STS_FIFO_EMPTY) != 0U);
  }
  if (retMode == Modlink_BREAK_FINISH_WAIT || retMode == Modlink_BREAK_WHOLE) {
    uint8 tmpStat;
    do {
      tmpStat = HwRead8(Modlink_BUART_sTX_TxSts__STATUS_REG);
    } while ((tmpStat & Modlink_TX_STS_COMPLETE) == 0U);
  }
  if (retMode == Modlink_BREAK_FINISH_WAIT || retMode == Modlink_BREAK_FINISH_NOW ||
      retMode == Modlink_BREAK_WHOLE) {
    HwWrite8(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, txPeriod);
  }
}

}  // extern "C"
