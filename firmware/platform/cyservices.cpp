// Platform services that are the same code in both builds.
#include "cyplatform.h"

extern "C" {

// The vector table offset register needs the table on a 256-byte boundary.
alignas(256) cyisraddress CyRamVectors[CY_NUM_VECTORS];
volatile uint8 CyStartupErrorCode;

void CyDelay(uint32 milliseconds) {
  while (milliseconds > CY_DELAY_MS_OVERFLOW) {
    CyDelayCycles(CY_DELAY_MS_OVERFLOW * cydelay_freq_khz);
    milliseconds -= CY_DELAY_MS_OVERFLOW;
  }
  CyDelayCycles(milliseconds * cydelay_freq_khz);
}

cyisraddress CyIntSetVector(uint8 number, cyisraddress address) {
  if (number > CY_INT_NUMBER_MAX) {
    CyHalt(0U);
  }
  cyisraddress* table = CyVectorTableAt(HwRead32(CYREG_NVIC_VECT_OFFSET));
  const uint32 index = CY_INT_IRQ_BASE + (number & CY_INT_NUMBER_MAX);
  const cyisraddress previous = table[index];
  table[index] = address;
  return previous;
}

void CyIntSetPriority(uint8 number, uint8 priority) {
  if (number > CY_INT_NUMBER_MAX || priority > CY_INT_PRIORITY_MAX) {
    CyHalt(0U);
  }
  const uint32 reg = CYREG_NVIC_PRI_0 + (number & CY_INT_NUMBER_MAX);
  HwWrite8(reg, static_cast<uint8>((priority & CY_INT_PRIORITY_MAX) << CY_INT_PRIORITY_SHIFT));
}

void CyInitVectorTable(cyisraddress* table, uint32 initialStack, cyisraddress reset) {
  // Entry 0 holds the initial stack pointer as a value, not a handler.
  table[0] = reinterpret_cast<cyisraddress>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(initialStack));
  table[CY_INT_RESET_IDX] = reset;
  for (uint32 i = CY_INT_NMI_IDX; i < CY_NUM_VECTORS; ++i) {
    table[i] = &IntDefaultHandler;
  }
}

// Our stand-in for the device configuration data: what the firmware relies
// on from it and nothing more.
void CyLoadDeviceConfig(void) {
  HwWrite8(CmdControl_Sync_ctrl_reg__CONTROL_REG, CmdControl_Sync_ctrl_reg__0__MASK);
  HwWrite16(Clock_1__CFG0, Clock_1__DIVIDER);
  HwWrite16(Hostlink_IntClock__CFG0, Hostlink_IntClock__DIVIDER);
  HwWrite16(Modlink_IntClock__CFG0, Modlink_IntClock__DIVIDER);
  HwWrite8(CYREG_PM_ACT_CFG2,
           static_cast<uint8>(HwRead8(CYREG_PM_ACT_CFG2) | Clock_1__PM_ACT_MSK |
                              Hostlink_IntClock__PM_ACT_MSK | Modlink_IntClock__PM_ACT_MSK));
  HwWrite8(ExIsr__0__INTTYPE, CY_PICU_INTTYPE_RISING);
}

void CyClockStartup(void) {
  HwWrite8(CYREG_FASTCLK_PLL_CFG0, CY_PLL_CFG0_ENABLE);
  // One locked sample can be a glitch: the lock counts only when two
  // consecutive samples show it.
  uint32 consecutive = 0U;
  bool locked = false;
  for (uint32 sample = 0U; sample < CY_PLL_LOCK_SAMPLES; ++sample) {
    if ((HwRead8(CYREG_FASTCLK_PLL_SR) & CY_PLL_SR_LOCK) != 0U) {
      if (++consecutive == 2U) {
        locked = true;
        break;
      }
    } else {
      consecutive = 0U;
    }
    CyDelayCycles(CY_PLL_LOCK_SAMPLE_CYCLES);
  }
  if (!locked) {
    CyStartupHalt(CYRET_PLL_LOCK_FAILED);
  }
  HwWrite8(CYREG_CLKDIST_MSTR0, CY_CLKDIST_MSTR0_PLL);
}

}  // extern "C"
