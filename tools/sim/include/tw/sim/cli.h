// The tarnwick-sim command: its name, its exit status, and the one call that
// runs it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tw/sim/runner.h"

namespace tw::sim {

// How the command names itself in messages.
inline constexpr const char* kProgram = "tarnwick-sim";

// Exit status of the command.
inline constexpr int kExitOk = 0;           // every expectation held
inline constexpr int kExitExpectation = 1;  // an expectation failed, or the run halted or breached a contract
                                            // that the scenario does not expect
inline constexpr int kExitBadInput = 2;     // bad option or scenario, or the run could not start

struct CliEnvironment {
  bool progress = false;  // stderr is a terminal: show progress on long runs
  // Makes the core; empty: the host build of the firmware. --image overrides it.
  CoreFactory core;
  // How commands printed to run again (replay lines) name the program, as a
  // shell word; empty: by its name.
  std::string program;
};

// Runs the command with `args` (without the program name); the timeline and
// summary go to `out`, errors and progress to `err`.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliEnvironment& env);

}  // namespace tw::sim
