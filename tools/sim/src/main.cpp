#include <unistd.h>

#include <iostream>

#include "tw/sim/cli.h"
#include "tw/sim/replay.h"
#include "tw/sim/stop_signals.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tw::sim::CliEnvironment env;
  env.progress = isatty(STDERR_FILENO) == 1;
  env.program = tw::sim::programForCommands();
  const int code = tw::sim::runCli(args, std::cout, std::cerr, env);
  // Stopped by SIGINT or SIGTERM, the outputs finished: the program ends by
  // that signal, as a caller waiting for it expects.
  tw::sim::endByCaughtStopSignal();
  return code;
}
