// One run with its outputs: the event log, the waveforms, the report, the
// timeline, the progress line and the summary.
#pragma once

#include <ostream>
#include <string>

#include "tw/sim/cli.h"
#include "tw/sim/junit.h"
#include "tw/sim/options.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim {

// Where the timeline and summary go: standard output, or standard error when
// the event log takes standard output.
std::ostream& humanStream(const RunArgs& args, std::ostream& out, std::ostream& err);

// What a scenario's files are named by when there are several: its file's
// stem, or "built-in".
std::string stemOf(const std::string& path);

// What one run ended with: its exit status and its JUnit suite.
struct OneRun {
  int code = kExitOk;
  JunitSuite suite;
};

// Runs `scenario` on the core `chosen` makes, with the outputs `args` names;
// with `several` scenarios each file's name carries `stem` (run.vcd becomes
// run.<stem>.vcd). The timeline and summary go to `human`, the event log to
// `out` when it is standard output; `extra`, if given, follows the run too.
OneRun runWithOutputs(const Scenario& scenario, const std::string& stem, bool several, const RunArgs& args,
                      unsigned vcdTicks, const CoreAndOverrides& chosen, std::ostream& human,
                      std::ostream& out, std::ostream& err, const CliEnvironment& env,
                      RunObserver* extra = nullptr);

}  // namespace tw::sim
