// What a device model may connect to on the board.
#pragma once

#include "tw/board/bus.h"
#include "tw/board/events.h"
#include "tw/board/nvic.h"
#include "tw/board/scheduler.h"
#include "tw/board/signals.h"

namespace tw::board {

struct Wiring {
  Scheduler& sched;
  Nvic& nvic;
  Bus& bus;
  EventBus& events;
  Pin& cmdPin;       // driven by the CmdControl register
  Pin& cmdResp;      // driven by the radio module, sampled by the Replyline register
  Pin& ackLed;       // driven by the Nodlamp register
  Pin& exIsr;        // driven by the outside world, watched by the pin interrupt unit
  SerialLine& tx1;   // radio port transmitter -> radio module
  SerialLine& rx1;   // radio module -> radio port receiver
  SerialLine& pcTx;  // host port transmitter -> host PC
};

}  // namespace tw::board
