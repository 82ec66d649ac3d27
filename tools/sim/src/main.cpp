/*
 * Hands the arguments after the program name to runCli, with progress on only when standard error
 * is a terminal.
 */
#include <unistd.h>

#include <iostream>

#include "tw/sim/cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tw::sim::CliEnvironment env;
  env.progress = isatty(STDERR_FILENO) == 1;
  return tw::sim::runCli(args, std::cout, std::cerr, env);
}
