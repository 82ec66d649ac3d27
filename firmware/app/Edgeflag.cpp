#include "Edgeflag.h"

#include "cyplatform.h"

extern "C" {

volatile uint8 Flag;

void ExInterrupt(void) {
  // Reading the latch acknowledges the edge; the pin keeps interrupt 12
  // requested until then, and one edge must make one run.
  (void)HwRead8(ExIsr__INTSTAT);
  Flag = 1U;
}

}  // extern "C"
