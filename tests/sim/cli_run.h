// tarnwick-sim's command run in the test's process, its exit status and both
// output streams kept.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tw/sim/cli.h"

namespace tw::testing {

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

inline CliResult cli(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = sim::runCli(args, out, err, sim::CliEnvironment{});
  return {code, out.str(), err.str()};
}

}  // namespace tw::testing
