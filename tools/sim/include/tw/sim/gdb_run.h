// One scenario under gdb.
#pragma once

#include <cstdint>
#include <ostream>

#include "tw/sim/cli.h"
#include "tw/sim/options.h"

namespace tw::sim {

// Serves the GDB remote protocol on the loopback's `port` and runs the one
// scenario `args` names on the image, halted at the reset vector until a
// debugger attaches; `monitor reset` runs it again from power-up. The exit
// status of the last run.
int runUnderGdb(const RunArgs& args, std::uint16_t port, const CoreAndOverrides& chosen, std::ostream& out,
                std::ostream& err, const CliEnvironment& env);

}  // namespace tw::sim
