// The closing summary of a run and its verdict line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tw/sim/expectations.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim {

// The scenario as the outputs name it: its name, or else its file.
std::string displayName(const Scenario& s);
// What ran the firmware, as the summary and JUnit name it: "host build" or
// the image.
std::string coreText(const RunOutcome& r);

// Why an interrupted run (RunOutcome::interrupted) has no verdict: the
// signal, and how far the run went.
std::string interruptedText(const RunOutcome& r, const DurationAndSeed& run);

// The closing summary; `quiet` leaves out the expectations that held.
void printSummary(std::ostream& out, const Scenario& s, const DurationAndSeed& run, const RunOutcome& r,
                  bool quiet);
// The expectations' lines and the closing verdict line.
void printVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet);

}  // namespace tw::sim
