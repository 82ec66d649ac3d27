/*
 * Writes the results of simulation runs as JUnit XML, one test suite per run. A first pass turns
 * each suite into cases and adds up the totals, because the root element carries them as
 * attributes ahead of the suites. A second pass writes the elements from the stored cases. A suite
 * with an error text gets no cases and appears as a single errored test instead. Names, messages
 * and other strings of a suite go through the escaper on their way out.
 */
#include "tw/sim/junit.h"

#include <cstdio>

namespace tw::sim {

namespace {

// Works byte by byte. Bytes of 0x80 and above pass unchanged, so UTF-8 text survives; the unsigned
// copy keeps them from counting as control characters where char is signed. A carriage return
// becomes '?'.
std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 has no place for other control characters.
        out += (b < 0x20 && c != '\n' && c != '\t') ? '?' : c;
    }
  }
  return out;
}

// Fixed notation, so that a very short time does not turn into an exponent: 0.00002 gives
// "0.000020".
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

// The message is filled in for passed cases too, but it is written only for failed ones.
struct Case {
  std::string name;
  bool ok = true;
  std::string message;
};

// The implicit checks of a run are one case together.
std::vector<Case> casesOf(const JunitSuite& s) {
  std::vector<Case> cases;
  // Starts as passed; a single failed implicit check turns the whole case into a failure.
  Case implicit{"no halt, no violation, no stray access", true, {}};
  bool anyImplicit = false;
  for (const ExpectResult& r : s.results) {
    const std::string message = "expected " + r.wanted + ", got " + r.got;
    if (r.implicit) {
      anyImplicit = true;
      if (!r.ok) {
        implicit.ok = false;
        // Failures collect in one message, as in "expected a, got b; expected c, got d".
        implicit.message += (implicit.message.empty() ? "" : "; ") + message;
      }
      continue;
    }
    cases.push_back({r.name, r.ok, message});
  }
  // Without implicit results this case is left out, so the counts do not include a check that was
  // not made.
  if (anyImplicit) {
    cases.push_back(implicit);
  }
  return cases;
}

}  // namespace

void writeJunit(std::ostream& out, const std::vector<JunitSuite>& suites) {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  double total = 0;
  std::vector<std::vector<Case>> all;
  for (const JunitSuite& s : suites) {
    // An entry goes in even for an errored suite: the second pass looks up cases by the index of
    // the suite.
    all.push_back(s.error.empty() ? casesOf(s) : std::vector<Case>{});
    // An errored suite counts as one test and one error, which matches the single testcase written
    // for it below.
    tests += s.error.empty() ? all.back().size() : 1;
    errors += s.error.empty() ? 0U : 1U;
    for (const Case& c : all.back()) {
      failures += c.ok ? 0U : 1U;
    }
    total += s.seconds;
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"tarnwick-sim\" tests=\"" << tests << "\" failures=\"" << failures
      << "\" errors=\"" << errors << "\" time=\"" << seconds(total) << "\">\n";
  for (std::size_t i = 0; i < suites.size(); ++i) {
    const JunitSuite& s = suites[i];
    const std::vector<Case>& cases = all[i];
    // Counted again per suite, since the total above runs over all of them.
    std::size_t failed = 0;
    for (const Case& c : cases) {
      failed += c.ok ? 0U : 1U;
    }
    const std::string suiteName = xmlEscape(s.name + " (seed " + std::to_string(s.seed) + ")");
    out << "  <testsuite name=\"" << suiteName << "\" tests=\"" << (s.error.empty() ? cases.size() : 1)
        << "\" failures=\"" << failed << "\" errors=\"" << (s.error.empty() ? 0 : 1)
        << "\" skipped=\"0\" time=\"" << seconds(s.seconds) << "\">\n";
    out << "    <properties>\n";
    out << "      <property name=\"scenario\" value=\"" << xmlEscape(s.scenario) << "\"/>\n";
    out << "      <property name=\"seed\" value=\"" << s.seed << "\"/>\n";
    out << "      <property name=\"core\" value=\"" << xmlEscape(s.core) << "\"/>\n";
    out << "    </properties>\n";
    const std::string classname = xmlEscape(s.name);
    if (!s.error.empty()) {
      out << "    <testcase name=\"run\" classname=\"" << classname << "\" time=\"0\">\n";
      out << "      <error message=\"" << xmlEscape(s.error) << "\" type=\"error\">" << xmlEscape(s.error)
          << "</error>\n";
      out << "    </testcase>\n";
    }
    for (const Case& c : cases) {
      out << "    <testcase name=\"" << xmlEscape(c.name) << "\" classname=\"" << classname
          << "\" time=\"0\"";
      if (c.ok) {
        out << "/>\n";
        continue;
      }
      out << ">\n      <failure message=\"" << xmlEscape(c.message) << "\" type=\"expectation\">"
          << xmlEscape(c.message) << "</failure>\n    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
}

}  // namespace tw::sim
