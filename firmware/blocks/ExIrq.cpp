#include "ExIrq.h"

#include "cyplatform.h"

namespace {

cyisraddress* ExIrq_VectorEntry() {
  return CyVectorTableAt(HwRead32(CYREG_NVIC_VECT_OFFSET)) + CY_INT_IRQ_BASE + ExIrq__INTC_NUMBER;
}

}  // namespace

extern "C" {

// Disabled while the vector and priority change, so the interrupt is never
// taken half set. A request already pending is taken once it is enabled.
void ExIrq_StartEx(cyisraddress address) {
  ExIrq_Disable();
  ExIrq_SetVector(address);
  ExIrq_SetPriority(ExIrq__INTC_PRIOR_NUM);
  ExIrq_Enable();
}

void ExIrq_Start(void) { ExIrq_StartEx(&ExIrq_Interrupt); }

void ExIrq_Stop(void) {
  ExIrq_Disable();
  ExIrq_SetVector(&IntDefaultHandler);
}

// Default handler: acknowledges the pin's latched edge, or the request would
// stay raised.
void ExIrq_Interrupt(void) { (void)HwRead8(ExIsr__INTSTAT); }

// Writes whichever vector table is active, found through the offset register.
void ExIrq_SetVector(cyisraddress address) { *ExIrq_VectorEntry() = address; }

cyisraddress ExIrq_GetVector(void) { return *ExIrq_VectorEntry(); }

// No range check: only the low three bits survive the shift.
void ExIrq_SetPriority(uint8 priority) {
  HwWrite8(ExIrq__INTC_PRIOR_REG, static_cast<uint8>(priority << CY_INT_PRIORITY_SHIFT));
}

uint8 ExIrq_GetPriority(void) {
  return static_cast<uint8>(HwRead8(ExIrq__INTC_PRIOR_REG) >> CY_INT_PRIORITY_SHIFT);
}

void ExIrq_Enable(void) { HwWrite32(ExIrq__INTC_SET_EN_REG, ExIrq__INTC_MASK); }

uint8 ExIrq_GetState(void) { return ((HwRead32(ExIrq__INTC_SET_EN_REG) & ExIrq__INTC_MASK) != 0U) ? 1U : 0U; }

void ExIrq_Disable(void) { HwWrite32(ExIrq__INTC_CLR_EN_REG, ExIrq__INTC_MASK); }

void ExIrq_SetPending(void) { HwWrite32(ExIrq__INTC_SET_PD_REG, ExIrq__INTC_MASK); }

void ExIrq_ClearPending(void) { HwWrite32(ExIrq__INTC_CLR_PD_REG, ExIrq__INTC_MASK); }

}  // extern "C"
