// The JUnit XML that CI systems read: valid against the common layout, with
// the counts of what held and what did not.
#include "tw/sim/junit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "scratch_dir.h"

namespace tw::sim {
namespace {

using namespace std::chrono_literals;

// Builds three suites that the tests below count on. In a result the third value is what was seen,
// the first flag says whether it held, and the second marks the implicit checks. The totals in the
// first test follow from this data, so a new row or suite here changes them.
std::vector<JunitSuite> sampleSuites() {
  JunitSuite pass;
  pass.name = "example";
  pass.scenario = "tests/scenarios/example.yaml";
  pass.seed = 1;
  pass.core = "host build";
  pass.seconds = 0.25;
  pass.results = {{"packets", "7", "7", true, false},
                  {"led_pulses", "5", "5", true, false},
                  {"no_halt", "no halt", "no halt", true, true},
                  {"no_violation", "no violation", "none", true, true}};
  // Copying the passing suite keeps the four rows in order. The indexes below rely on it: 1 is
  // led_pulses and 2 is no_halt.
  JunitSuite fail = pass;
  fail.name = "a <tricky> & \"quoted\" name";
  fail.seed = 42;
  fail.results[1] = {"led_pulses", "5", "4", false, false};
  fail.results[2] = {"no_halt", "no halt", "hang at 8.3 s: polling CmdResp", false, true};
  // With its results cleared and an error set, this suite still adds one case to the total.
  JunitSuite broken = pass;
  broken.name = "broken";
  broken.results.clear();
  broken.error = "cannot load firmware library";
  return {pass, fail, broken};
}

TEST(Junit, CountsEveryExpectationAndTheImplicitChecksAsOneCase) {
  std::ostringstream out;
  writeJunit(out, sampleSuites());
  const std::string xml = out.str();
  // The sum is 3 + 3 + 1 = 7: two expectations plus one case for the implicit checks in each of
  // the first two suites, and one for the broken suite. The failures are led_pulses and the hang.
  EXPECT_NE(xml.find(R"(<testsuites name="tarnwick-sim" tests="7" failures="2" errors="1")"),
            std::string::npos)
      << xml;
  // The x delimiter is needed because the text holds a parenthesis followed by a quote, which
  // would end a plain raw string.
  EXPECT_NE(xml.find(R"x(<testsuite name="example (seed 1)" tests="3" failures="0")x"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<testcase name="no halt, no violation, no stray access" classname="example")"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<failure message="expected 5, got 4" type="expectation">)"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("expected no halt, got hang at 8.3 s: polling CmdResp"), std::string::npos) << xml;
  EXPECT_NE(xml.find("a &lt;tricky&gt; &amp; &quot;quoted&quot; name (seed 42)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<error message="cannot load firmware library")"), std::string::npos) << xml;
}

TEST(Junit, IsValidAgainstTheLayoutCiSystemsRead) {
  const std::string xmllint = testing::findProgram({"xmllint"});
  ASSERT_FALSE(xmllint.empty()) << "xmllint not on PATH (the test command installs libxml2-utils)";
  const testing::ScratchDir dir;
  {
    // The inner block closes the stream, so the whole file is on disk before xmllint opens it.
    std::ofstream f(dir.file("results.xml"));
    writeJunit(f, sampleSuites());
  }
  const auto ok = testing::run({xmllint, "--noout", "--schema", TW_JUNIT_XSD, dir.file("results.xml")}, 60s);
  EXPECT_EQ(ok.status, 0);
  // The schema is strict enough to refuse a case without its class.
  std::ofstream(dir.file("bad.xml")) << "<testsuites><testsuite name=\"x\" tests=\"1\"><testcase name=\"y\"/>"
                                        "</testsuite></testsuites>\n";
  const auto bad = testing::run({xmllint, "--noout", "--schema", TW_JUNIT_XSD, dir.file("bad.xml")}, 60s);
  EXPECT_NE(bad.status, 0);
}

}  // namespace
}  // namespace tw::sim
