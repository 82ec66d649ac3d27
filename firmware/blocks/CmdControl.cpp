/*
 * Accesses the control register directly; writing replaces the whole byte, not just bit 0.
 */
#include "CmdControl.h"

#include "cyplatform.h"

extern "C" {

void CmdControl_Write(uint8 control) { HwWrite8(CmdControl_Sync_ctrl_reg__CONTROL_REG, control); }

uint8 CmdControl_Read(void) { return HwRead8(CmdControl_Sync_ctrl_reg__CONTROL_REG); }

}  // extern "C"
