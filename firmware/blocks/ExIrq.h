// Interrupt 12, raised by a rising edge on the external input ExIsr. The
// handler lives in the active vector table, priority and enable in the
// interrupt controller; the component keeps no state of its own.
#pragma once

#include "cytypes.h"

extern "C" {

void ExIrq_StartEx(cyisraddress address);
void ExIrq_Start(void);
void ExIrq_Stop(void);
void ExIrq_Interrupt(void);
void ExIrq_SetVector(cyisraddress address);
cyisraddress ExIrq_GetVector(void);
void ExIrq_SetPriority(uint8 priority);
uint8 ExIrq_GetPriority(void);
void ExIrq_Enable(void);
uint8 ExIrq_GetState(void);
void ExIrq_Disable(void);
void ExIrq_SetPending(void);
void ExIrq_ClearPending(void);
}
