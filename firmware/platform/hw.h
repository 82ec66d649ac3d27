// Register accessors: every hardware access of the firmware goes through these.
// On the target each is one volatile load or store; on the host it is a call
// into the virtual board. The backend's hw_access.h supplies the bodies.
#pragma once

#include "cytypes.h"
#include "hw_access.h"
