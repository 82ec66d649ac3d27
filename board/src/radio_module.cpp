#include "tw/board/radio_module.h"

namespace tw::board {
RadioModule::RadioModule(Wiring /*wiring*/, const ModuleConfig& /*config*/) {}
RadioModule::~RadioModule() = default;
}  // namespace tw::board
