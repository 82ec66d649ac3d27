// The host PC's serial receiver on Pc_Tx.
#pragma once

#include "tw/board/time.h"
#include "tw/board/wiring.h"

namespace tw::board {

class HostPc {
 public:
  explicit HostPc(Wiring wiring);
  ~HostPc();
};

}  // namespace tw::board
