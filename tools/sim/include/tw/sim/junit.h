// Test results as JUnit XML, the format CI systems read: one test suite per
// scenario run, one test case per expectation and one for "no halt, no
// violation". Suites of several files merge by concatenation inside one
// <testsuites> element.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tw/sim/expectations.h"

namespace tw::sim {

struct JunitSuite {
  std::string name;      // the scenario's name, or its file
  std::string scenario;  // the file, or the built-in scenario
  std::uint64_t seed = 1;
  std::string core;  // "host build" or the image
  double seconds = 0;
  // The run's results in their order, the implicit checks included.
  std::vector<ExpectResult> results;
  // Set when the run could not start: the suite holds one errored case.
  std::string error;
};

void writeJunit(std::ostream& out, const std::vector<JunitSuite>& suites);

// One suite's XML and its counts, made on its own: a sweep keeps each seed's
// suite so, as text, rather than its results.
struct JunitPart {
  std::string xml;
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  double seconds = 0;
};
JunitPart junitPart(const JunitSuite& suite);
void writeJunit(std::ostream& out, const std::vector<JunitPart>& parts);

}  // namespace tw::sim
