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

// The vector table lives at the address the offset register holds.
inline cyisraddress* CyVectorTableAt(uint32 vtor) { return reinterpret_cast<cyisraddress*>(vtor); }
// NOLINTEND(performance-no-int-to-ptr)
