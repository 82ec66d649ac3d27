// Test results as JUnit XML, the format CI systems read: one test suite per
// scenario run, one test case per expectation and one for "no halt, no
// violation". Suites of several files merge by concatenation inside one
// <testsuites> element.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tw/sim/expectations.h"

namespace tw::sim {

struct JunitSuite {
  std::string name;      // the scenario's name, or its file
  std::string scenario;  // the file, or the built-in scenario
  // What CI systems group the cases by (junitClassname).
  std::string classname;
  std::uint64_t seed = 1;
  std::string core;  // "host build" or the image
  double seconds = 0;
  // When the run began (junitTimestamp), and on which machine.
  std::string timestamp;
  std::string hostname;
  // The command that runs it again, for the failures' text.
  std::string replay;
  // The run's results in their order, the implicit checks included.
  std::vector<ExpectResult> results;
  // Set when the run could not start or load: the suite holds one errored
  // case that says why.
  std::string error;
  // Set when a stop signal cut the run short: the errored case says so, and
  // the expectations it did not check (`unchecked`, by name) are skipped.
  std::string interrupted;
  std::vector<std::string> unchecked;
};

// A scenario file's stem with no spaces or dots (a dot would split it into
// package and class), "built-in" for the built-in scenario (an empty path).
std::string junitClassname(const std::string& path);
// `t` as the common JUnit layout has it: UTC, to the second, without a zone
// ("2025-03-14T09:26:53").
std::string junitTimestamp(std::chrono::system_clock::time_point t);
// This machine's name, as the suites give it.
const std::string& junitHostname();

void writeJunit(std::ostream& out, const std::vector<JunitSuite>& suites);

// One suite's XML and its counts, made on its own: a sweep keeps each seed's
// suite so, as text, rather than its results.
struct JunitPart {
  std::string xml;
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  double seconds = 0;
};
JunitPart junitPart(const JunitSuite& suite);
void writeJunit(std::ostream& out, const std::vector<JunitPart>& parts);

}  // namespace tw::sim
