// Test image: the platform services of the target backend in the states
// where they differ, each step told to a probe the test maps on the board:
// a mark before every wait (the probe keeps its time), and the values the
// services return (the probe keeps the interrupt mask at each).
#include "cyplatform.h"

// The probe's registers, outside every device of the chip.
constexpr uint32 PlatformProbe_MARK = 0x40000000U;
constexpr uint32 PlatformProbe_REPORT = 0x40000004U;

// Below, at and above the loop's rounding, and the longest waits.
constexpr uint32 PlatformProbe_CYCLES[] = {0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U, 480U, 0xFFFFFFFEU, 0xFFFFFFFFU};
// At and either side of a piece, and past a 32-bit count of cycles.
constexpr uint32 PlatformProbe_MS[] = {1U, 32767U, 32768U, 32769U, 400000U};

// Reported after the steps that only change state.
constexpr uint32 PlatformProbe_INNER_EXIT = 0xB0U;
constexpr uint32 PlatformProbe_OUTER_EXIT = 0xA0U;
constexpr uint32 PlatformProbe_MASKED_EXIT = 0xC0U;
constexpr uint32 PlatformProbe_RESUMED = 0xE0U;
constexpr uint8 PlatformProbe_HALT_REASON = 0x5AU;

extern "C" {

// Installed by the vector steps; never requested.
void PlatformProbe_Handler(void) {}

namespace {

void PlatformProbe_Report(uint32 value) { HwWrite32(PlatformProbe_REPORT, value); }

}  // namespace

int main(void) {
  CyGlobalIntEnable();

  uint32 mark = 0U;
  for (const uint32 cycles : PlatformProbe_CYCLES) {
    HwWrite32(PlatformProbe_MARK, mark++);
    CyDelayCycles(cycles);
  }
  for (const uint32 milliseconds : PlatformProbe_MS) {
    HwWrite32(PlatformProbe_MARK, mark++);
    CyDelay(milliseconds);
  }
  HwWrite32(PlatformProbe_MARK, mark);

  // Nested sections from an unmasked start, then one from a masked start.
  const uint8 outer = CyEnterCriticalSection();
  PlatformProbe_Report(outer);
  const uint8 inner = CyEnterCriticalSection();
  PlatformProbe_Report(inner);
  CyExitCriticalSection(inner);
  PlatformProbe_Report(PlatformProbe_INNER_EXIT);
  CyExitCriticalSection(outer);
  PlatformProbe_Report(PlatformProbe_OUTER_EXIT);
  CyGlobalIntDisable();
  const uint8 masked = CyEnterCriticalSection();
  PlatformProbe_Report(masked);
  CyExitCriticalSection(masked);
  PlatformProbe_Report(PlatformProbe_MASKED_EXIT);
  CyGlobalIntEnable();

  // The last number in range, then one past it (a breakpoint; resumed, its
  // low five bits: entry 16 + 13).
  PlatformProbe_Report(reinterpret_cast<uintptr_t>(CyIntSetVector(31U, &PlatformProbe_Handler)));
  PlatformProbe_Report(reinterpret_cast<uintptr_t>(CyIntSetVector(45U, &PlatformProbe_Handler)));

  // In range, then a number and a priority past theirs.
  CyIntSetPriority(7U, 3U);
  CyIntSetPriority(33U, 2U);
  CyIntSetPriority(5U, 9U);

  CyHalt(PlatformProbe_HALT_REASON);
  PlatformProbe_Report(PlatformProbe_RESUMED);
  for (;;) {
  }
}

}  // extern "C"
