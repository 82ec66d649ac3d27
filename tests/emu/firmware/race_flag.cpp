// Test image with a deliberate race: every edge on the external line must
// give one LED pulse. The handler sets a flag; the thread notes the pulse it
// owes and clears the flag after reading it, instead of before. An edge
// taken between the read and the clear is forgotten.
#include "ExIrq.h"
#include "Nodlamp.h"
#include "cyplatform.h"

extern "C" {

volatile uint8 RaceFlag_edge;
uint8 RaceFlag_owed;

void RaceFlag_Edge(void) {
  (void)HwRead8(ExIsr__INTSTAT);
  RaceFlag_edge = 1U;
}

int main(void) {
  CyGlobalIntEnable();
  ExIrq_StartEx(&RaceFlag_Edge);
  for (;;) {
    if (RaceFlag_edge != 0U) {
      RaceFlag_owed = static_cast<uint8>(RaceFlag_owed + 1U);
      RaceFlag_edge = 0U;  // race
    }
    if (RaceFlag_owed != 0U) {
      RaceFlag_owed = static_cast<uint8>(RaceFlag_owed - 1U);
      Nodlamp_Write(1U);
      CyDelay(2U);
      Nodlamp_Write(0U);
    }
  }
}

}  // extern "C"
