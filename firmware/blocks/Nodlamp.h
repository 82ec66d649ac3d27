// Control register driving the acknowledge LED ACKLed (bit 0).
#pragma once

#include "cytypes.h"

struct Nodlamp_backupStruct_ {
  uint8 controlState;
};
using Nodlamp_BACKUP_STRUCT = Nodlamp_backupStruct_;

extern "C" {

// Declarations only; every definition is constant-initialised.
extern Nodlamp_BACKUP_STRUCT Nodlamp_backup;

void Nodlamp_Write(uint8 control);
uint8 Nodlamp_Read(void);

void Nodlamp_Sleep(void);
void Nodlamp_Wakeup(void);
void Nodlamp_SaveConfig(void);
void Nodlamp_RestoreConfig(void);
}
