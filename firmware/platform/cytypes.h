// Shared types of the firmware: fixed-width integers and register types.
#pragma once

#include <stdint.h>

using uint8 = uint8_t;
using uint16 = uint16_t;
using uint32 = uint32_t;
using int8 = int8_t;
using int16 = int16_t;
using int32 = int32_t;
using char8 = char;
using reg8 = volatile uint8;
using reg16 = volatile uint16;
using reg32 = volatile uint32;
using cystatus = uint32;

extern "C" {
using cyisraddress = void (*)(void);
}
