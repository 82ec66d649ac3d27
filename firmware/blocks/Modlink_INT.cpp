// Receive handler of the radio serial port (interrupt 0, priority 0).
#include "Modlink.h"
#include "cyplatform.h"

namespace {

// Kept out of line: errors are rare, and a conditional block inline would
// cost its instructions on every pass.
[[gnu::cold, gnu::noinline]] void Modlink_GatherErrors(uint32 errors) {
  Modlink_errorStatus = static_cast<uint8>(Modlink_errorStatus | errors);
}

}  // namespace

extern "C" {

// Empties the receive FIFO into the ring buffer. Every byte is stored, also
// one with error bits and one that arrives while the buffer is full: then the
// oldest slot is overwritten and the overflow is recorded.
void Modlink_RXISR(void) {
  // This runs for every byte the module sends: 32-bit locals keep the
  // common path free of narrowing.
  uint32 readStatus;
  do {
    readStatus = HwRead8(Modlink_BUART_sRX_RxSts__STATUS_REG);
    const uint32 errors = readStatus & Modlink_RX_STS_ERRORS;
    if (errors != 0U) {
      Modlink_GatherErrors(errors);
    }
    if ((readStatus & Modlink_RX_STS_BYTE_WAITING) != 0U) {
      const uint32 readData = HwRead8(Modlink_BUART_sRX_RxShifter_u0__F0_REG);
      uint32 writeIndex = Modlink_rxBufferWrite;
      Modlink_rxBuffer[writeIndex] = static_cast<uint8>(readData);
      if (__builtin_expect(Modlink_rxBufferLoopDetect != 0U, 0)) {
        Modlink_rxBufferOverflow = 1U;
      }
      writeIndex = writeIndex + 1U;
      if (writeIndex >= Modlink_RX_BUFFER_SIZE) {
        writeIndex = 0U;
      }
      Modlink_rxBufferWrite = static_cast<uint8>(writeIndex);
      if (__builtin_expect(writeIndex == Modlink_rxBufferRead, 0)) {
        Modlink_rxBufferLoopDetect = 1U;
      }
    }
  } while ((readStatus & Modlink_RX_STS_BYTE_WAITING) != 0U);
}

}  // extern "C"
