// Sleep and wake of the CmdControl register: its value is kept across sleep.
#include "CmdControl.h"
#include "cyplatform.h"

extern "C" {

CmdControl_BACKUP_STRUCT CmdControl_backup;

void CmdControl_SaveConfig(void) {
  CmdControl_backup.controlState = HwRead8(CmdControl_Sync_ctrl_reg__CONTROL_REG);
}

void CmdControl_RestoreConfig(void) {
  HwWrite8(CmdControl_Sync_ctrl_reg__CONTROL_REG, CmdControl_backup.controlState);
}

void CmdControl_Sleep(void) { CmdControl_SaveConfig(); }

void CmdControl_Wakeup(void) { CmdControl_RestoreConfig(); }

}  // extern "C"
