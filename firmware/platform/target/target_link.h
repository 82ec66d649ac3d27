// What the linker script and the start-up code of the image share.
#pragma once

#include "../cytypes.h"
#include "../regmap.h"

// Entry 0 of the flash vector table is the initial stack pointer, a data
// address; the rest are handlers. A union lets both sit in one
// constant-initialised array.
union CyFlashVector {
  const void* stack;
  cyisraddress handler;
};

// Only the system exceptions: start-up points the vector table offset at the
// RAM table before any interrupt can be enabled, so the flash table never
// serves one, and 32 entries more would be 128 bytes of flash for nothing.
struct CyFlashVectorTable {
  CyFlashVector entry[CY_INT_IRQ_BASE];
};

extern "C" {

// Section bounds from the linker script; only their addresses mean anything.
// .data: run address range in SRAM, and its copy in flash.
extern uint32 tw_data_start[];
extern uint32 tw_data_end[];
extern const uint32 tw_data_load[];
// .bss: zeroed at reset. Its end is also where the stack region begins.
extern uint32 tw_bss_start[];
extern uint32 tw_bss_end[];
// One past the top of SRAM: the initial stack pointer.
extern const uint32 tw_stack_top[];

// The table the core reads its stack pointer and reset address from.
extern const CyFlashVectorTable CyFlashVectors;

[[noreturn]] void CyResetHandler(void);
}
