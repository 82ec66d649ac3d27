// Target backend: the flash vector table and the reset path into main.
#include "../cyplatform.h"
#include "target_link.h"

namespace {

constexpr CyFlashVectorTable MakeFlashVectors() {
  CyFlashVectorTable table{};
  table.entry[0].stack = tw_stack_top;
  table.entry[CY_INT_RESET_IDX].handler = &CyResetHandler;
  for (uint32 i = CY_INT_NMI_IDX; i < CY_INT_IRQ_BASE; ++i) {
    table.entry[i].handler = &IntDefaultHandler;
  }
  return table;
}

static_assert(sizeof(CyFlashVectorTable) == CY_INT_IRQ_BASE * sizeof(uint32));

uint32 WordsBetween(const uint32* first, const uint32* last) {
  return static_cast<uint32>((reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(first)) /
                             sizeof(uint32));
}

}  // namespace

extern "C" {

// The linker script puts this section at address 0.
[[gnu::section(".vectors"), gnu::used]] constinit const CyFlashVectorTable CyFlashVectors =
    MakeFlashVectors();

// Runs the reset path once interrupts are masked.
[[noreturn, gnu::used]] static void CyResetStartup(void) {
  const uint32 dataWords = WordsBetween(tw_data_start, tw_data_end);
  for (uint32 i = 0U; i < dataWords; ++i) {
    tw_data_start[i] = tw_data_load[i];
  }
  const uint32 bssWords = WordsBetween(tw_bss_start, tw_bss_end);
  for (uint32 i = 0U; i < bssWords; ++i) {
    tw_bss_start[i] = 0U;
  }
  // The stores above went through the section bounds, not the objects'
  // names: keep the compiler from carrying values across.
  asm volatile("" ::: "memory");

  CyInitVectorTable(CyRamVectors,
                    static_cast<uint32>(reinterpret_cast<uintptr_t>(CyFlashVectors.entry[0].stack)),
                    CyFlashVectors.entry[CY_INT_RESET_IDX].handler);
  HwWrite32(CYREG_NVIC_VECT_OFFSET, static_cast<uint32>(reinterpret_cast<uintptr_t>(CyRamVectors)));
  CyLoadDeviceConfig();
  CyClockStartup();

  (void)main();
  for (;;) {
    asm volatile("");
  }
}

// A debugger can reset with interrupts unmasked. Naked, so that masking them
// is the very first instruction, before any compiler-made prologue.
[[gnu::naked]] void CyResetHandler(void) {
  asm("cpsid i\n\t"
      "b.w CyResetStartup");
}

}  // extern "C"
