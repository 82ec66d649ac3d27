#include "Hostlink_IntClock.h"

#include "Regbits.h"
#include "cyplatform.h"

// The power-mode registers also hold the enables of the other two clocks; the
// caller holds a critical section around these.
extern "C" {

void Hostlink_IntClock_Start(void) {
  Regbits_Set8(Hostlink_IntClock__PM_ACT_CFG, Hostlink_IntClock__PM_ACT_MSK);
  Regbits_Set8(Hostlink_IntClock__PM_STBY_CFG, Hostlink_IntClock__PM_STBY_MSK);
}

void Hostlink_IntClock_Stop(void) {
  Regbits_Clear8(Hostlink_IntClock__PM_ACT_CFG, Hostlink_IntClock__PM_ACT_MSK);
  Regbits_Clear8(Hostlink_IntClock__PM_STBY_CFG, Hostlink_IntClock__PM_STBY_MSK);
}

}  // extern "C"
