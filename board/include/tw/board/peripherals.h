// Device models of the chip's blocks in the peripheral window.
#pragma once

#include "tw/board/time.h"
#include "tw/board/wiring.h"

namespace tw::board {

struct PeripheralConfig {
  // Time from enabling the PLL to its lock bit reading 1.
  Cycles pllLockDelay = us(20);
  // A PLL that never locks (start-up must then fail).
  bool pllNeverLocks = false;
};

class Peripherals {
 public:
  Peripherals(Wiring wiring, const PeripheralConfig& config);
  ~Peripherals();
};

}  // namespace tw::board
