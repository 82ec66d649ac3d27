// Target backend of the platform services that depend on the core.
#include "../cyplatform.h"

extern "C" {

void CyDelayCycles(uint32 cycles) {
  // (cycles + 2) / 4 passes, written so that it cannot overflow near 2^32.
  uint32 passes = (cycles >> 2U) + ((cycles >> 1U) & 1U);
  if (passes == 0U) {
    return;
  }
  // One pass is subs (1 cycle) and a taken bne (3 cycles). In assembly so
  // that no optimisation level changes the count.
  asm volatile(
      "1:\n\t"
      "subs %0, %0, #1\n\t"
      "bne 1b"
      : "+l"(passes)
      :
      : "cc");
}

uint8 CyEnterCriticalSection(void) {
  uint32 primask;
  asm volatile(
      "mrs %0, primask\n\t"
      "cpsid i"
      : "=r"(primask)
      :
      : "memory");
  return static_cast<uint8>(primask & 1U);
}

void CyExitCriticalSection(uint8 savedIntrStatus) {
  const uint32 primask = savedIntrStatus & 1U;
  asm volatile("msr primask, %0" : : "r"(primask) : "memory");
}

void CyGlobalIntEnable(void) { asm volatile("cpsie i" ::: "memory"); }

void CyGlobalIntDisable(void) { asm volatile("cpsid i" ::: "memory"); }

void CyHalt(uint8 reason) {
  // The reason is for whoever reads the registers at the breakpoint.
  asm volatile("bkpt #1" : : "r"(reason) : "memory");
}

void IntDefaultHandler(void) {
  for (;;) {
    asm volatile("");
  }
}

// The board recognises the start-up failure loop by this function's symbol:
// it must stay a function of its own under that name, neither inlined nor
// cloned under another by link-time optimisation.
[[gnu::noipa, gnu::used]] void CyStartupHalt(uint8 errorCode) {
  CyStartupErrorCode = errorCode;
  for (;;) {
    asm volatile("");
  }
}

}  // extern "C"
