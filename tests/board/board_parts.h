// The loose parts of a board, wired together: enough to run one model on its
// own, with the test playing everything around it.
#pragma once

#include "tw/board/wiring.h"

namespace tw::board::testing {

struct BoardParts {
  Scheduler sched;
  Nvic nvic;
  Bus bus;
  EventBus events;
  Pin cmdPin{PinId::CmdPin, false};
  Pin cmdResp{PinId::CmdResp, false};
  Pin ackLed{PinId::AckLed, false};
  Pin exIsr{PinId::ExIsr, false};
  SerialLine tx1{PinId::Tx1};
  SerialLine rx1{PinId::Rx1};
  SerialLine pcTx{PinId::PcTx};
  Wiring wiring{sched, nvic, bus, events, cmdPin, cmdResp, ackLed, exIsr, tx1, rx1, pcTx};
};

}  // namespace tw::board::testing
