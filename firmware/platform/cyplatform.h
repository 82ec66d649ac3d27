// Device platform services: busy waits, interrupt vectors and priorities, the
// global interrupt mask, halts and the start into main.
#pragma once

#include "cytypes.h"
#include "hw.h"
#include "regmap.h"

extern "C" {

void CyDelay(uint32 milliseconds);
void CyDelayCycles(uint32 cycles);
cyisraddress CyIntSetVector(uint8 number, cyisraddress address);
void CyIntSetPriority(uint8 number, uint8 priority);
uint8 CyEnterCriticalSection(void);
void CyExitCriticalSection(uint8 savedIntrStatus);
void CyHalt(uint8 reason);
void IntDefaultHandler(void);

// Global interrupt mask (PRIMASK): main unmasks once start-up is done.
void CyGlobalIntEnable(void);
void CyGlobalIntDisable(void);

// Start-up steps shared by both builds, in the order the reset path runs them.
void CyLoadDeviceConfig(void);
void CyClockStartup(void);
// Fills the RAM vector table (stack and reset entries from flash, all others
// on IntDefaultHandler) and points the vector table offset register at it.
void CyInitVectorTable(cyisraddress* table, uint32 initialStack, cyisraddress reset);
// The start-up failure loop: never returns.
[[noreturn]] void CyStartupHalt(uint8 errorCode);

// The RAM vector table, 48 entries.
extern cyisraddress CyRamVectors[CY_NUM_VECTORS];

// Error code of a failed start-up; 0 while start-up has not failed.
extern volatile uint8 CyStartupErrorCode;

int main(void);
}

// Start-up error codes.
constexpr uint8 CYRET_PLL_LOCK_FAILED = 3U;
// PLL lock wait: samples, and cycles between samples.
constexpr uint32 CY_PLL_LOCK_SAMPLES = 25U;
constexpr uint32 CY_PLL_LOCK_SAMPLE_CYCLES = 480U;
// Longest piece of a CyDelay whose cycle count still fits in 32 bits.
constexpr uint32 CY_DELAY_MS_OVERFLOW = 32768U;
static_assert(static_cast<unsigned long long>(CY_DELAY_MS_OVERFLOW) * cydelay_freq_khz <= 0xFFFFFFFFULL);
