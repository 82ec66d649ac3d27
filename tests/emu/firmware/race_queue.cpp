// Test image with a deliberate race: the external-event handler queues a
// marker byte for the host port, and the thread queues its own bytes with a
// read-modify-write of the write index that no critical section guards. An
// edge that lands between the thread's read of the index and its store of
// the new one makes both use the same slot: one byte is lost.
#include "ExIrq.h"
#include "Hostlink.h"
#include "cyplatform.h"

constexpr uint8 RaceQueue_COUNT = 30U;
constexpr uint8 RaceQueue_MARKER = 0x45U;

namespace {

void RaceQueue_Put(uint8 txDataByte) {
  uint8 locTxBufferWrite = Hostlink_txBufferWrite;
  if (locTxBufferWrite > Hostlink_TX_INDEX_LAST) {
    locTxBufferWrite = 0U;
  }
  Hostlink_txBuffer[locTxBufferWrite] = txDataByte;
  *static_cast<volatile uint8*>(&Hostlink_txBufferWrite) = static_cast<uint8>(locTxBufferWrite + 1U);  // race
  if ((HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_REG) & Hostlink_TX_STS_FIFO_EMPTY) != 0U) {
    HwWrite32(Hostlink_TXInternalInterrupt__INTC_SET_PD_REG, Hostlink_TXInternalInterrupt__INTC_MASK);
  }
}

}  // namespace

extern "C" {

void RaceQueue_Edge(void) {
  (void)HwRead8(ExIsr__INTSTAT);
  RaceQueue_Put(RaceQueue_MARKER);
}

int main(void) {
  CyGlobalIntEnable();
  Hostlink_Start();
  ExIrq_StartEx(&RaceQueue_Edge);
  for (uint8 i = 0U; i < RaceQueue_COUNT; ++i) {
    RaceQueue_Put(static_cast<uint8>(0x30U + i));
    CyDelay(5U);
  }
  for (;;) {
  }
}

}  // extern "C"
