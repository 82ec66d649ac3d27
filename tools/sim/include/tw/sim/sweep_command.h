// The sweep command: one scenario over a range of seeds, and a table of the
// seeds that failed.
#pragma once

#include <ostream>

#include "tw/sim/cli.h"
#include "tw/sim/options.h"

namespace tw::sim {

// Runs the sweep `args` asks for over the seeds of `plan`, on the core and
// with the duration `chosen` holds.
int runSweepCommand(const SweepArgs& args, const SweepPlan& plan, const CoreAndOverrides& chosen,
                    std::ostream& out, std::ostream& err, const CliEnvironment& env);

}  // namespace tw::sim
