// Sleep and wake of the host serial port.
#include "Hostlink.h"
#include "cyplatform.h"

extern "C" {

Hostlink_BACKUP_STRUCT Hostlink_backup;

// The register constants written by Hostlink_Init survive sleep; nothing to
// save or restore.
void Hostlink_SaveConfig(void) {}

void Hostlink_RestoreConfig(void) {}

void Hostlink_Sleep(void) {
  // The status interrupt enable tells whether the port runs.
  if ((HwRead8(Hostlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG) & Hostlink_AUX_INT_ENABLE) != 0U) {
    Hostlink_backup.enableState = 1U;
  } else {
    Hostlink_backup.enableState = 0U;
  }
  Hostlink_Stop();
  Hostlink_SaveConfig();
}

void Hostlink_Wakeup(void) {
  Hostlink_RestoreConfig();
  Hostlink_ClearTxBuffer();
  if (Hostlink_backup.enableState != 0U) {
    Hostlink_Enable();
  }
}

}  // extern "C"
