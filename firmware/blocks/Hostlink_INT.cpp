// Transmit handler of the host serial port (interrupt 1, priority 1).
#include "Hostlink.h"
#include "cyplatform.h"

extern "C" {

// Refills the FIFO from the queue while both have something to give and take.
// The handler alone moves the read index; it never touches the write index.
void Hostlink_TXISR(void) {
  while (Hostlink_txBufferRead != Hostlink_txBufferWrite &&
         (HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_FIFO_FULL) == 0U) {
    if (Hostlink_txBufferRead > Hostlink_TX_INDEX_LAST) {
      Hostlink_txBufferRead = 0U;
    }
    HwWrite8(Hostlink_BUART_sTX_TxShifter_u0__F0_REG, Hostlink_txBuffer[Hostlink_txBufferRead]);
    Hostlink_txBufferRead = static_cast<uint8>(Hostlink_txBufferRead + 1U);
  }
}

}  // extern "C"
