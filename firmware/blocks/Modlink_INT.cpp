// Receive handler of the radio serial port (interrupt 0, priority 0).
#include "Modlink.h"
#include "cyplatform.h"

extern "C" {

// Empties the receive FIFO into the ring buffer. Every byte is stored, also
// one with error bits and one that arrives while the buffer is full: then the
// oldest slot is overwritten and the overflow is recorded.
void Modlink_RXISR(void) {
  uint8 readStatus;
  do {
    readStatus = HwRead8(Modlink_BUART_sRX_RxSts__STATUS_REG);
    if ((readStatus & Modlink_RX_STS_ERRORS) != 0U) {
      Modlink_errorStatus = static_cast<uint8>(Modlink_errorStatus | (readStatus & Modlink_RX_STS_ERRORS));
    }
    if ((readStatus & Modlink_RX_STS_BYTE_WAITING) != 0U) {
      const uint8 readData = HwRead8(Modlink_BUART_sRX_RxShifter_u0__F0_REG);
      uint8 writeIndex = Modlink_rxBufferWrite;
      Modlink_rxBuffer[writeIndex] = readData;
      if (Modlink_rxBufferLoopDetect != 0U) {
        Modlink_rxBufferOverflow = 1U;
      }
      writeIndex = static_cast<uint8>(writeIndex + 1U);
      if (writeIndex >= Modlink_RX_BUFFER_SIZE) {
        writeIndex = 0U;
      }
      Modlink_rxBufferWrite = writeIndex;
      if (writeIndex == Modlink_rxBufferRead) {
        Modlink_rxBufferLoopDetect = 1U;
      }
    }
  } while ((readStatus & Modlink_RX_STS_BYTE_WAITING) != 0U);
}

}  // extern "C"
