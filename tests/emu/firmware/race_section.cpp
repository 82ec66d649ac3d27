// Test image with a deliberate race: the thread queues its bytes for the
// host port with the external-event interrupt masked, as it must, since
// that handler queues marker bytes too; but the critical section ends one
// instruction early, before the store of the new write index. An edge taken
// right there makes the handler fill the slot the thread has just filled.
#include "ExIrq.h"
#include "Hostlink.h"
#include "cyplatform.h"

constexpr uint8 RaceSection_COUNT = 30U;
constexpr uint8 RaceSection_MARKER = 0x45U;

namespace {

void RaceSection_Queue(uint8 txDataByte) {
  uint8 locTxBufferWrite = Hostlink_txBufferWrite;
  if (locTxBufferWrite > Hostlink_TX_INDEX_LAST) {
    locTxBufferWrite = 0U;
  }
  Hostlink_txBuffer[locTxBufferWrite] = txDataByte;
  Hostlink_txBufferWrite = static_cast<uint8>(locTxBufferWrite + 1U);
}

void RaceSection_Kick() {
  if ((HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_FIFO_EMPTY) != 0U) {
    HwWrite32(Hostlink_TXInternalInterrupt__INTC_SET_PD_REG, Hostlink_TXInternalInterrupt__INTC_MASK);
  }
}

// Kept a function of its own, so that the race is reported in it.
[[gnu::noinline]] void RaceSection_Put(uint8 txDataByte) {
  ExIrq_Disable();
  uint8 locTxBufferWrite = Hostlink_txBufferWrite;
  if (locTxBufferWrite > Hostlink_TX_INDEX_LAST) {
    locTxBufferWrite = 0U;
  }
  Hostlink_txBuffer[locTxBufferWrite] = txDataByte;
  ExIrq_Enable();
  Hostlink_txBufferWrite = static_cast<uint8>(locTxBufferWrite + 1U);  // race
  RaceSection_Kick();
}

}  // namespace

extern "C" {

void RaceSection_Edge(void) {
  (void)HwRead8(ExIsr__INTSTAT);
  RaceSection_Queue(RaceSection_MARKER);
  RaceSection_Kick();
}

int main(void) {
  CyGlobalIntEnable();
  Hostlink_Start();
  ExIrq_StartEx(&RaceSection_Edge);
  for (uint8 i = 0U; i < RaceSection_COUNT; ++i) {
    RaceSection_Put(static_cast<uint8>(0x30U + i));
    CyDelay(5U);
  }
  for (;;) {
  }
}

}  // extern "C"
