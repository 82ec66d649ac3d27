#include "tw/board/host_pc.h"

namespace tw::board {
HostPc::HostPc(Wiring /*wiring*/) {}
HostPc::~HostPc() = default;
}  // namespace tw::board
