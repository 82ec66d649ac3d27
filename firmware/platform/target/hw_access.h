// Target backend of the register accessors: plain volatile loads and stores.
#pragma once

#include "cytypes.h"

// A register is reached through its address: the casts are the point.
// NOLINTBEGIN(performance-no-int-to-ptr)
inline uint8 HwRead8(uint32 addr) { return *reinterpret_cast<reg8*>(addr); }
inline uint16 HwRead16(uint32 addr) { return *reinterpret_cast<reg16*>(addr); }
inline uint32 HwRead32(uint32 addr) { return *reinterpret_cast<reg32*>(addr); }
inline void HwWrite8(uint32 addr, uint8 value) { *reinterpret_cast<reg8*>(addr) = value; }
inline void HwWrite16(uint32 addr, uint16 value) { *reinterpret_cast<reg16*>(addr) = value; }
inline void HwWrite32(uint32 addr, uint32 value) { *reinterpret_cast<reg32*>(addr) = value; }

// A software-only busy loop needs no hint on the chip: the hardware moves on
// by itself.
inline void CyWaitHint(void) {}

// Waits until the register writes before it have completed (DSB) and then
// refetches what follows (ISB): a change they make to the interrupt
// controller holds for every instruction after this, a disable as much as an
// enable of a pending interrupt. Without both the core may still run a few
// instructions under the old setting.
inline void CyHwSync(void) { asm volatile("dsb 0xF\n\tisb 0xF" ::: "memory"); }

// The vector table lives at the address the offset register holds.
inline cyisraddress* CyVectorTableAt(uint32 vtor) { return reinterpret_cast<cyisraddress*>(vtor); }
// NOLINTEND(performance-no-int-to-ptr)
