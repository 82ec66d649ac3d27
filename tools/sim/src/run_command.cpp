// The run command: each scenario in turn with its own files, and one JUnit file for them all.
#include "tw/sim/run_command.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tw/sim/checks.h"
#include "tw/sim/junit.h"
#include "tw/sim/output_file.h"
#include "tw/sim/run_outputs.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

int runScenarios(const RunArgs& args, const CoreAndOverrides& chosen, std::ostream& out, std::ostream& err,
                 const CliEnvironment& env) {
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
    const std::optional<Scenario> scenario = loadScenario(path, err);
    if (!scenario) {
      JunitSuite bad;
      bad.name = path;
      bad.scenario = path;
      bad.error = "the scenario cannot be loaded";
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
