#include "tw/board/peripherals.h"

namespace tw::board {
Peripherals::Peripherals(Wiring /*wiring*/, const PeripheralConfig& /*config*/) {}
Peripherals::~Peripherals() = default;
}  // namespace tw::board
