// Clock of the radio serial port: digital clock divider 2.
#pragma once

#include "cytypes.h"

extern "C" {
void Modlink_IntClock_Start(void);
void Modlink_IntClock_Stop(void);
}
