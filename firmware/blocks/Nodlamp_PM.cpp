// Sleep and wake of the Nodlamp register: its value is kept across sleep.
#include "Nodlamp.h"
#include "cyplatform.h"

extern "C" {

Nodlamp_BACKUP_STRUCT Nodlamp_backup;

void Nodlamp_SaveConfig(void) { Nodlamp_backup.controlState = HwRead8(Nodlamp_Sync_ctrl_reg__CONTROL_REG); }

void Nodlamp_RestoreConfig(void) {
  HwWrite8(Nodlamp_Sync_ctrl_reg__CONTROL_REG, Nodlamp_backup.controlState);
}

void Nodlamp_Sleep(void) { Nodlamp_SaveConfig(); }

void Nodlamp_Wakeup(void) { Nodlamp_RestoreConfig(); }

}  // extern "C"
