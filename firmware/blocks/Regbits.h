// Bit-wise read-modify-write of an 8-bit register. Callers that share the
// register with another block hold a critical section around these.
#pragma once

#include "hw.h"

extern "C" {

inline void Regbits_Set8(uint32 addr, uint8 bits) {
  HwWrite8(addr, static_cast<uint8>(HwRead8(addr) | bits));
}

inline void Regbits_Clear8(uint32 addr, uint8 bits) {
  HwWrite8(addr, static_cast<uint8>(HwRead8(addr) & static_cast<uint8>(~bits)));
}
}
