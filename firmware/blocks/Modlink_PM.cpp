// Sleep and wake of the radio serial port.
#include "Modlink.h"
#include "cyplatform.h"

extern "C" {

Modlink_BACKUP_STRUCT Modlink_backup;

// The register constants written by Modlink_Init survive sleep; nothing to
// save or restore.
void Modlink_SaveConfig(void) {}

void Modlink_RestoreConfig(void) {}

void Modlink_Sleep(void) {
  // The receive status interrupt enable tells whether the port runs.
  if ((HwRead8(Modlink_BUART_sRX_RxSts__STATUS_AUX_CTL_REG) & Modlink_AUX_INT_ENABLE) != 0U) {
    Modlink_backup.enableState = 1U;
  } else {
    Modlink_backup.enableState = 0U;
  }
  Modlink_Stop();
  Modlink_SaveConfig();
}

void Modlink_Wakeup(void) {
  Modlink_RestoreConfig();
  Modlink_ClearRxBuffer();
  Modlink_ClearTxBuffer();
  if (Modlink_backup.enableState != 0U) {
    Modlink_Enable();
  }
}

}  // extern "C"
