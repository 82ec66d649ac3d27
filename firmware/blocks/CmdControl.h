// Control register driving the radio module's command line Cmd_pin (bit 0).
#pragma once

#include "cytypes.h"

struct CmdControl_backupStruct_ {
  uint8 controlState;
};
using CmdControl_BACKUP_STRUCT = CmdControl_backupStruct_;

extern "C" {

// Declarations only; every definition is constant-initialised.
extern CmdControl_BACKUP_STRUCT CmdControl_backup;

void CmdControl_Write(uint8 control);
uint8 CmdControl_Read(void);

void CmdControl_Sleep(void);
void CmdControl_Wakeup(void);
void CmdControl_SaveConfig(void);
void CmdControl_RestoreConfig(void);
}
