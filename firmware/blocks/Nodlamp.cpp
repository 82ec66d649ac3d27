/*
 * Writes and reads back the lamp's control register as one whole byte.
 */
#include "Nodlamp.h"

#include "cyplatform.h"

extern "C" {

void Nodlamp_Write(uint8 control) { HwWrite8(Nodlamp_Sync_ctrl_reg__CONTROL_REG, control); }

uint8 Nodlamp_Read(void) { return HwRead8(Nodlamp_Sync_ctrl_reg__CONTROL_REG); }

}  // extern "C"
