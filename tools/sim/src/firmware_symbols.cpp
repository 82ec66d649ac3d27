#include "tw/sim/firmware_symbols.h"

namespace tw::sim {

board::FirmwareSymbols tarnwickSymbols() {
  board::FirmwareSymbols s;
  s.defaultHandler = "IntDefaultHandler";
  s.startupHalt = "CyStartupHalt";
  s.startupErrorCode = "CyStartupErrorCode";
  s.halt = "CyHalt";
  // The linker script's own name first; the toolchain's usual ones after it.
  s.staticEnd = {"tw_bss_end", "__bss_end__", "_ebss", "__end__", "_end", "end"};
  return s;
}

}  // namespace tw::sim
