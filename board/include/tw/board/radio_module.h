// The radio module on the radio port and the Cmd_pin/CmdResp lines.
#pragma once

#include "tw/board/time.h"
#include "tw/board/wiring.h"

namespace tw::board {

struct ModuleConfig {};

class RadioModule {
 public:
  RadioModule(Wiring wiring, const ModuleConfig& config);
  ~RadioModule();
};

}  // namespace tw::board
