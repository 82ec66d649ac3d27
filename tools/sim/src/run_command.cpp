// The run command: each scenario in turn with its own files, and one JUnit file for them all.
#include "tw/sim/run_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tw/sim/checks.h"
#include "tw/sim/junit.h"
#include "tw/sim/output_file.h"
#include "tw/sim/run_outputs.h"
#include "tw/sim/stop_signals.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

int runScenarios(const RunArgs& args, const CoreAndOverrides& chosen, std::ostream& out, std::ostream& err,
                 const CliEnvironment& env) {
  const StopSignals stopSignals;
  std::ostream& human = humanStream(args, out, err);
  std::vector<std::string> paths = args.scenarios;
  if (paths.empty()) {
    paths.emplace_back();  // the built-in scenario
  }
  const bool several = paths.size() > 1;
  const unsigned ticks = *parseTimescale(args.vcdTimescale);
  std::vector<JunitSuite> suites;
  std::map<std::string, int> stems;
  int worst = kExitOk;
  for (const std::string& path : paths) {
    // With standard output failed, what the next runs print would be lost.
    if (reportFailure(out, kStandardOutput, err)) {
      worst = kExitBadInput;
      break;
    }
    std::string stem = stemOf(path);
    if (const int n = ++stems[stem]; n > 1) {
      stem += "-" + std::to_string(n);
    }
    // A stop signal ends the command with the runs it finished.
    if (caughtStopSignal() != 0) {
      break;
    }
    const auto began = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    const std::optional<Scenario> scenario = loadScenario(path, err, &why);
    if (!scenario) {
      // The reason, with its place in the file, for those who read only
      // the JUnit file.
      JunitSuite bad;
      bad.name = path;
      bad.scenario = path;
      bad.classname = junitClassname(path);
      bad.timestamp = junitTimestamp(began);
      bad.hostname = junitHostname();
      bad.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      bad.error = why;
      suites.push_back(std::move(bad));
      worst = std::max(worst, kExitBadInput);
      continue;
    }
    OneRun r = runWithOutputs(*scenario, stem, several, args, ticks, chosen, human, out, err, env);
    worst = std::max(worst, r.code);
    suites.push_back(std::move(r.suite));
  }
  if (!args.junit.empty() && !writeJunitFile(args.junit, suites, err)) {
    worst = kExitBadInput;
  }
  return worst;
}

}  // namespace tw::sim
