// The external-event flag and the handler of interrupt 12 that sets it.
#pragma once

#include "cytypes.h"

extern "C" {

// Declarations only; every definition is constant-initialised.
// 1 once ExInterrupt has run since main cleared it.
extern volatile uint8 Flag;

void ExInterrupt(void);
}
