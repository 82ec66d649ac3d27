// The sweep command: one scenario over a range of seeds, and a table of the
// seeds that failed.
#pragma once

#include <ostream>

#include "tw/sim/cli.h"
#include "tw/sim/options.h"

namespace tw::sim {

// Runs the sweep `c` asks for over the seeds of `plan`, on the core and
// duration of `s`; the replay line of each failing seed repeats the options
// `common` gave.
int runSweepCommand(const SweepCommand& c, const SweepSeeds& plan, const Common& common, const Settings& s,
                    std::ostream& out, std::ostream& err, const CliEnvironment& env);

}  // namespace tw::sim
