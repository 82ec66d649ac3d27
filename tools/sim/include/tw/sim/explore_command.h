// The explore command: every handler's interrupt forced at every
// instruction of the thread code it shares memory with, and a table of the
// pairs where something broke.
#pragma once

#include <ostream>
#include <string>

#include "tw/sim/cli.h"
#include "tw/sim/options.h"

namespace tw::sim {

// The explore command's own options, as given.
struct ExploreArgs {
  std::string scenario;
  std::string window;
  std::string jobs;
  std::string forkTime;
  std::string fork;
  std::string junit;
};

int runExploreCommand(const ExploreArgs& args, const CoreAndOverrides& chosen, std::ostream& out,
                      std::ostream& err, const CliEnvironment& env);

}  // namespace tw::sim
