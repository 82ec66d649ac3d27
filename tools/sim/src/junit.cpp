#include "tw/sim/junit.h"

#include <cstdio>
#include <sstream>

#include "tw/sim/text.h"

namespace tw::sim {

namespace {

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

struct Case {
  std::string name;
  bool ok = true;
  std::string message;
};

// The implicit checks of a run are one case together.
std::vector<Case> casesOf(const JunitSuite& s) {
  std::vector<Case> cases;
  Case implicit{"no halt, no violation, no stray access", true, {}};
  bool anyImplicit = false;
  for (const ExpectResult& r : s.results) {
    const std::string message = "expected " + r.wanted + ", got " + r.got;
    if (r.implicit) {
      anyImplicit = true;
      if (!r.ok) {
        implicit.ok = false;
        implicit.message += (implicit.message.empty() ? "" : "; ") + message;
      }
      continue;
    }
    cases.push_back({r.name, r.ok, message});
  }
  if (anyImplicit) {
    cases.push_back(implicit);
  }
  return cases;
}

}  // namespace

JunitPart junitPart(const JunitSuite& s) {
  JunitPart part;
  const std::vector<Case> cases = s.error.empty() ? casesOf(s) : std::vector<Case>{};
  part.tests = s.error.empty() ? cases.size() : 1;
  part.errors = s.error.empty() ? 0U : 1U;
  for (const Case& c : cases) {
    part.failures += c.ok ? 0U : 1U;
  }
  part.seconds = s.seconds;
  std::ostringstream out;
  const std::string suiteName = markupAttribute(s.name + " (seed " + std::to_string(s.seed) + ")");
  out << "  <testsuite name=\"" << suiteName << "\" tests=\"" << part.tests << "\" failures=\""
      << part.failures << "\" errors=\"" << part.errors << "\" skipped=\"0\" time=\"" << seconds(s.seconds)
      << "\">\n";
  out << "    <properties>\n";
  out << "      <property name=\"scenario\" value=\"" << markupAttribute(s.scenario) << "\"/>\n";
  out << "      <property name=\"seed\" value=\"" << s.seed << "\"/>\n";
  out << "      <property name=\"core\" value=\"" << markupAttribute(s.core) << "\"/>\n";
  out << "    </properties>\n";
  const std::string classname = markupAttribute(s.name);
  if (!s.error.empty()) {
    out << "    <testcase name=\"run\" classname=\"" << classname << "\" time=\"0\">\n";
    out << "      <error message=\"" << markupAttribute(s.error) << "\" type=\"error\">"
        << markupAttribute(s.error) << "</error>\n";
    out << "    </testcase>\n";
  }
  for (const Case& c : cases) {
    out << "    <testcase name=\"" << markupAttribute(c.name) << "\" classname=\"" << classname
        << "\" time=\"0\"";
    if (c.ok) {
      out << "/>\n";
      continue;
    }
    out << ">\n      <failure message=\"" << markupAttribute(c.message) << "\" type=\"expectation\">"
        << markupAttribute(c.message) << "</failure>\n    </testcase>\n";
  }
  out << "  </testsuite>\n";
  part.xml = std::move(out).str();
  // A sweep keeps many of these: no spare room in each.
  part.xml.shrink_to_fit();
  return part;
}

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

void writeJunit(std::ostream& out, const std::vector<JunitSuite>& suites) {
  std::vector<JunitPart> parts;
  parts.reserve(suites.size());
  for (const JunitSuite& s : suites) {
    parts.push_back(junitPart(s));
  }
  writeJunit(out, parts);
}

}  // namespace tw::sim
