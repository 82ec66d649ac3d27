// The checks of the options given, made before anything runs: each bad value
// is one message on the error stream, and the command ends as bad input.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tw/sim/cli.h"
#include "tw/sim/options.h"
#include "tw/sim/scenario.h"

namespace tw::sim {

// The options the run and the sweep share, checked, with the core they pick;
// empty when one is bad.
std::optional<CoreAndOverrides> checkShared(const SharedArgs& args, const CliEnvironment& env,
                                            std::ostream& err);

// The run command's own options: --gdb (with `imageGiven`), the waveform
// options and outputs that name one file twice.
bool checkRunArgs(const RunArgs& args, bool imageGiven, std::ostream& err);

// The seeds a sweep runs and its workers, checked: a shard that gets none
// and a sweep larger than one may be are refused before anything runs.
std::optional<SweepPlan> checkSweep(const SweepArgs& args, std::ostream& err);

// The scenario at `path`, or the built-in one for an empty path; empty when
// it does not load, with the loader's message on `err` and in `why`, if
// given.
std::optional<Scenario> loadScenario(const std::string& path, std::ostream& err, std::string* why = nullptr);

}  // namespace tw::sim
