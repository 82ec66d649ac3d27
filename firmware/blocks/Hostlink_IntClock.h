// Clock of the host serial port: digital clock divider 1.
#pragma once

#include "cytypes.h"

extern "C" {
void Hostlink_IntClock_Start(void);
void Hostlink_IntClock_Stop(void);
}
