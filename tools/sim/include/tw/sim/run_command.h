// The run command: each scenario in turn with its outputs, and the JUnit file
// of them all.
#pragma once

#include <ostream>

#include "tw/sim/cli.h"
#include "tw/sim/options.h"

namespace tw::sim {

// Runs every scenario `args` names (the built-in one without any); the worst
// exit status of them.
int runScenarios(const RunArgs& args, const CoreAndOverrides& chosen, std::ostream& out, std::ostream& err,
                 const CliEnvironment& env);

}  // namespace tw::sim
