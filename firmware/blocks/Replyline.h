// Status register sampling the radio module's response line CmdResp (bit 0).
#pragma once

#include "cytypes.h"

constexpr uint8 Replyline_AUX_INT_ENABLE = 0x10U;

extern "C" {

uint8 Replyline_Read(void);
void Replyline_InterruptEnable(void);
void Replyline_InterruptDisable(void);
void Replyline_WriteMask(uint8 mask);
uint8 Replyline_ReadMask(void);
}
