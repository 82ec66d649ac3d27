/*
 * Turns the outcome of scenario runs into a JUnit XML report. Each suite is first reduced to a
 * flat list of cases, chosen by how its run ended: with an error, with an interruption, or with
 * its expectations checked. junitPart counts those cases and renders them at once, so what has to
 * be kept per run is a finished text with its totals. writeJunit then adds up the totals and
 * copies the texts. Names and messages are escaped while a part is rendered, so its text must go
 * out unchanged.
 */
#include "tw/sim/junit.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "tw/sim/text.h"

namespace tw::sim {

namespace {

// Fixed notation, never an exponent: 1.5 becomes 1.500000.
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

enum class Verdict : std::uint8_t { Passed, Failed, Errored, Skipped };

// The message is filled in for passed cases too, but junitPart writes it only for the other
// verdicts.
struct Case {
  std::string name;
  Verdict verdict = Verdict::Passed;
  std::string message;
};

// The implicit checks of a run are one case together, named after the
// checks it holds: a halt or violations the scenario expects are cases of
// their own.
std::vector<Case> casesOf(const JunitSuite& s) {
  std::vector<Case> cases;
  // Collects every implicit result: one failure fails the whole case, and the messages of further
  // failures are joined to the first with "; ".
  Case implicit;
  bool anyImplicit = false;
  bool noHalt = false;
  bool noViolation = false;
  bool straysStated = false;
  for (const ExpectResult& r : s.results) {
    const std::string message = "expected " + r.wanted + ", got " + r.got;
    if (!r.implicit) {
      // Stays true once a stated stray check has been seen, wherever it stands in the results.
      straysStated = straysStated || r.name == "stray_accesses";
      cases.push_back({r.name, r.ok ? Verdict::Passed : Verdict::Failed, message});
      continue;
    }
    anyImplicit = true;
    noHalt = noHalt || r.name == "no_halt";
    noViolation = noViolation || r.name == "no_violation";
    if (!r.ok) {
      implicit.verdict = Verdict::Failed;
      implicit.message += (implicit.message.empty() ? "" : "; ") + message;
    }
  }
  if (anyImplicit) {
    // The name can be put together only after the loop, since a stated stray check may follow the
    // implicit results. With a halt expected, and so no no_halt result, the name reads "no
    // violation, no stray access". The stray part depends on no stated check being there, not on
    // an implicit result of its own.
    for (const auto& [held, what] : {std::pair{noHalt, "no halt"}, std::pair{noViolation, "no violation"},
                                     std::pair{!straysStated, "no stray access"}}) {
      if (held) {
        implicit.name += (implicit.name.empty() ? "" : ", ") + std::string(what);
      }
    }
    cases.push_back(implicit);
  }
  return cases;
}

// The reason for the stop goes into a single errored case. With two checks left over the suite
// counts 3 tests, 1 error and 2 skipped.
std::vector<Case> interruptedCases(const JunitSuite& s) {
  std::vector<Case> cases{{"run", Verdict::Errored, s.interrupted}};
  for (const std::string& name : s.unchecked) {
    cases.push_back({name, Verdict::Skipped, "not checked: the run was interrupted"});
  }
  return cases;
}

}  // namespace

// Readers of JUnit files commonly split a class name at its dots into packages, so dots are
// replaced along with blanks: "runs/led 1.5.json" becomes "led_1_5". An empty path means the
// built-in scenario, and a path without a file name, such as "runs/", falls back to "scenario".
std::string junitClassname(const std::string& path) {
  std::string stem = path.empty() ? "built-in" : std::filesystem::path(path).stem().string();
  for (char& c : stem) {
    if (c == ' ' || c == '.' || c == '\t') {
      c = '_';
    }
  }
  return stem.empty() ? "scenario" : stem;
}

// The time is in UTC, though the text carries no zone mark, and has whole seconds only.
std::string junitTimestamp(std::chrono::system_clock::time_point t) {
  const std::time_t when = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  return buf;
}

// The name is looked up on the first call and kept, so the reference stays valid and later calls
// cost nothing.
const std::string& junitHostname() {
  static const std::string name = [] {
    char buf[256] = {};
    // One byte less than the buffer is offered: gethostname may leave a name it had to cut without
    // a terminator, and the zeroed last byte then ends it.
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') {
      return std::string("localhost");
    }
    return std::string(buf);
  }();
  return name;
}

// An error outranks an interruption, and either one replaces the results: whatever was checked
// before the run broke off is not listed.
JunitPart junitPart(const JunitSuite& s) {
  JunitPart part;
  const std::vector<Case> cases = !s.error.empty() ? std::vector<Case>{{"run", Verdict::Errored, s.error}}
                                  : !s.interrupted.empty() ? interruptedCases(s)
                                                           : casesOf(s);
  // The counts must be complete before the output starts, because they are attributes of the
  // opening tag.
  part.tests = cases.size();
  for (const Case& c : cases) {
    part.failures += c.verdict == Verdict::Failed ? 1U : 0U;
    part.errors += c.verdict == Verdict::Errored ? 1U : 0U;
    part.skipped += c.verdict == Verdict::Skipped ? 1U : 0U;
  }
  part.seconds = s.seconds;
  std::ostringstream out;
  const std::string suiteName = markupAttribute(s.name + " (seed " + std::to_string(s.seed) + ")");
  out << "  <testsuite name=\"" << suiteName << "\" tests=\"" << part.tests << "\" failures=\""
      << part.failures << "\" errors=\"" << part.errors << "\" skipped=\"" << part.skipped << "\" time=\""
      << seconds(s.seconds) << "\" timestamp=\"" << markupAttribute(s.timestamp) << "\" hostname=\""
      << markupAttribute(s.hostname) << "\">\n";
  out << "    <properties>\n";
  out << "      <property name=\"scenario\" value=\"" << markupAttribute(s.scenario) << "\"/>\n";
  out << "      <property name=\"seed\" value=\"" << s.seed << "\"/>\n";
  out << "      <property name=\"core\" value=\"" << markupAttribute(s.core) << "\"/>\n";
  if (!s.replay.empty()) {
    out << "      <property name=\"replay\" value=\"" << markupAttribute(s.replay) << "\"/>\n";
  }
  out << "    </properties>\n";
  const std::string classname = markupAttribute(s.classname);
  // Each case took the run's time: the verdicts are made on the whole run.
  const std::string time = seconds(s.seconds);
  // What a person needs to see a failure again.
  const std::string again =
      "\nseed " + std::to_string(s.seed) + (s.replay.empty() ? std::string() : "\nreplay: " + s.replay);
  for (const Case& c : cases) {
    out << "    <testcase name=\"" << markupAttribute(c.name) << "\" classname=\"" << classname
        << "\" time=\"" << time << "\"";
    if (c.verdict == Verdict::Passed) {
      out << "/>\n";
      continue;
    }
    const char* element = c.verdict == Verdict::Failed    ? "failure"
                          : c.verdict == Verdict::Errored ? "error"
                                                          : "skipped";
    out << ">\n      <" << element << " message=\"" << markupAttribute(c.message) << "\"";
    // The common layout gives a skipped case a message only.
    if (c.verdict == Verdict::Skipped) {
      out << ">" << markupAttribute(c.message);
    } else {
      // An errored case in a suite without an error text can only be the one made by
      // interruptedCases.
      const char* type = c.verdict == Verdict::Failed ? "expectation"
                         : s.error.empty()            ? "interrupted"
                                                      : "error";
      // The seed and replay lines are added to the element's text only; the message attribute
      // stays short.
      out << " type=\"" << type << "\">" << markupAttribute(c.message + again);
    }
    out << "</" << element << ">\n    </testcase>\n";
  }
  out << "  </testsuite>\n";
  part.xml = std::move(out).str();
  // A sweep keeps many of these: no spare room in each.
  part.xml.shrink_to_fit();
  return part;
}

// The totals stand in the root tag, ahead of the suites, hence two passes over the parts. The time
// is the sum of the runs' times, which exceeds the time that passed if runs overlapped.
void writeJunit(std::ostream& out, const std::vector<JunitPart>& parts) {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  double total = 0;
  for (const JunitPart& p : parts) {
    tests += p.tests;
    failures += p.failures;
    errors += p.errors;
    total += p.seconds;
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"tarnwick-sim\" tests=\"" << tests << "\" failures=\"" << failures
      << "\" errors=\"" << errors << "\" time=\"" << seconds(total) << "\">\n";
  for (const JunitPart& p : parts) {
    out << p.xml;
  }
  out << "</testsuites>\n";
}

// Renders every suite before the first byte is written, so all the texts are in memory together.
void writeJunit(std::ostream& out, const std::vector<JunitSuite>& suites) {
  std::vector<JunitPart> parts;
  parts.reserve(suites.size());
  for (const JunitSuite& s : suites) {
    parts.push_back(junitPart(s));
  }
  writeJunit(out, parts);
}

}  // namespace tw::sim
