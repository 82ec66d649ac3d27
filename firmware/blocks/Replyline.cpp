#include "Replyline.h"

#include "Regbits.h"
#include "cyplatform.h"

extern "C" {

// Bits 1 to 7 of the register read 0, so this is exactly 0 or 1.
uint8 Replyline_Read(void) { return HwRead8(Replyline_sts_sts_reg__STATUS_REG); }

// The auxiliary control register also serves the radio port's bit-clock
// generator: only bit 0x10 is ours, changed with interrupts masked.
void Replyline_InterruptEnable(void) {
  const uint8 interruptState = CyEnterCriticalSection();
  Regbits_Set8(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, Replyline_AUX_INT_ENABLE);
  CyExitCriticalSection(interruptState);
}

void Replyline_InterruptDisable(void) {
  const uint8 interruptState = CyEnterCriticalSection();
  Regbits_Clear8(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, Replyline_AUX_INT_ENABLE);
  CyExitCriticalSection(interruptState);
}

void Replyline_WriteMask(uint8 mask) {
  HwWrite8(Replyline_sts_sts_reg__MASK_REG, static_cast<uint8>(mask & Replyline_sts_sts_reg__0__MASK));
}

uint8 Replyline_ReadMask(void) { return HwRead8(Replyline_sts_sts_reg__MASK_REG); }

}  // extern "C"
