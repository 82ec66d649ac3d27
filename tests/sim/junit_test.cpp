// The JUnit XML that CI systems read: valid against the common layout, with
// the counts of what held and what did not, and what a person needs to see
// a failure again.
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

// The baseline the tests below copy and then change. All its expectations hold, so a failure or an
// error in the XML comes from what a test altered.
JunitSuite passingSuite() {
  JunitSuite pass;
  pass.name = "example";
  pass.scenario = "tests/scenarios/example.yaml";
  pass.classname = "example";
  pass.seed = 1;
  pass.core = "host build";
  // A quarter is exact in binary, so the XML's six decimals are 0.250000 with no rounding to allow
  // for.
  pass.seconds = 0.25;
  pass.timestamp = "2025-03-14T09:26:53";
  pass.hostname = "ci-runner-3";
  pass.replay = "tarnwick-sim --seed 1 tests/scenarios/example.yaml";
  // Each result is a name, what was wanted, what was seen, whether it held and whether the check
  // is implicit. The implicit ones share one test case, so these four results make three cases.
  pass.results = {{"packets", "7", "7", true, false},
                  {"led_pulses", "5", "5", true, false},
                  {"no_halt", "no halt", "no halt", true, true},
                  {"no_violation", "no violation", "none", true, true}};
  return pass;
}

// A suite that passes, one that fails and one whose scenario did not load. They give 3 + 3 + 1
// cases, and the totals checked below rest on that sum.
std::vector<JunitSuite> sampleSuites() {
  const JunitSuite pass = passingSuite();
  JunitSuite fail = pass;
  // Angle brackets, an ampersand and quotes would each break an XML attribute if written raw.
  fail.name = "a <tricky> & \"quoted\" name";
  fail.seed = 42;
  fail.replay = "tarnwick-sim --seed 42 tests/scenarios/example.yaml";
  // Replaced by position, so the order in passingSuite() matters: 1 is the stated led_pulses, 2
  // the implicit no_halt. That gives one failure of each sort.
  fail.results[1] = {"led_pulses", "5", "4", false, false};
  fail.results[2] = {"no_halt", "no halt", "hang at 8.3 s: polling CmdResp", false, true};
  JunitSuite broken = pass;
  broken.name = "broken";
  // Without results the suite still counts as one test, the one that carries the error.
  broken.results.clear();
  broken.error = "broken.yaml:3:7: error: unknown key 'pakets'";
  return {pass, fail, broken};
}

std::string xmlOf(const std::vector<JunitSuite>& suites) {
  std::ostringstream out;
  writeJunit(out, suites);
  return out.str();
}

TEST(Junit, CountsEveryExpectationAndTheImplicitChecksAsOneCase) {
  const std::string xml = xmlOf(sampleSuites());
  // The two failures are led_pulses and the implicit case, which fails as a whole although its
  // no_violation part holds.
  EXPECT_NE(xml.find(R"(<testsuites name="tarnwick-sim" tests="7" failures="2" errors="1")"),
            std::string::npos)
      << xml;
  // The raw string needs a delimiter of its own: the text holds a closing parenthesis followed by
  // a quote, after "seed 1", which would end a plain one.
  EXPECT_NE(xml.find(R"x(<testsuite name="example (seed 1)" tests="3" failures="0" errors="0" skipped="0" )x"
                     R"x(time="0.250000" timestamp="2025-03-14T09:26:53" hostname="ci-runner-3">)x"),
            std::string::npos)
      << xml;
  EXPECT_NE(
      xml.find(
          R"(<testcase name="no halt, no violation, no stray access" classname="example" time="0.250000")"),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<failure message="expected 5, got 4" type="expectation">)"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("expected no halt, got hang at 8.3 s: polling CmdResp"), std::string::npos) << xml;
  EXPECT_NE(xml.find("a &lt;tricky&gt; &amp; &quot;quoted&quot; name (seed 42)"), std::string::npos) << xml;
  // A scenario that does not load says why, with its place in the file.
  EXPECT_NE(
      xml.find(R"(<error message="broken.yaml:3:7: error: unknown key &apos;pakets&apos;" type="error">)"),
      std::string::npos)
      << xml;
}

TEST(Junit, AFailuresTextHasItsSeedAndTheCommandThatRunsItAgain) {
  const std::string xml = xmlOf(sampleSuites());
  // The line breaks inside the failure's text are written as character references, so the three
  // parts are matched as one line here.
  EXPECT_NE(xml.find("expected 5, got 4&#10;seed 42&#10;replay: tarnwick-sim --seed 42 "
                     "tests/scenarios/example.yaml</failure>"),
            std::string::npos)
      << xml;
  EXPECT_NE(
      xml.find(R"(<property name="replay" value="tarnwick-sim --seed 1 tests/scenarios/example.yaml"/>)"),
      std::string::npos)
      << xml;
}

// The implicit case is named after the checks it holds: a halt or stray
// accesses the scenario expects are cases of their own.
TEST(Junit, TheImplicitCaseNamesTheChecksItHolds) {
  const struct {
    const char* what;
    // "no stray access" is in the name whenever some implicit result is present and stray_accesses
    // is not stated, even with no result of its own, as in the first row. With no implicit result,
    // as in the last row, there is no such case.
    std::vector<ExpectResult> results;
    const char* name;  // empty: no implicit case
  } cases[] = {
      {"all three",
       {{"packets", "7", "7", true, false},
        {"no_halt", "no halt", "no halt", true, true},
        {"no_violation", "no violation", "none", true, true}},
       "no halt, no violation, no stray access"},
      {"a halt expected",
       {{"halt", "a hang", "hang at 0.5 s", true, false},
        {"no_violation", "no violation", "none", true, true}},
       "no violation, no stray access"},
      {"stray accesses expected",
       {{"stray_accesses", "1", "1", true, false},
        {"no_halt", "no halt", "no halt", true, true},
        {"no_violation", "no violation", "none", true, true}},
       "no halt, no violation"},
      {"only strays left to check, and they failed",
       {{"halt", "a hang", "hang at 0.5 s", true, false},
        {"violations", "1", "1", true, false},
        {"no_stray_access", "no stray access", "1 place", false, true}},
       "no stray access"},
      {"everything stated",
       {{"halt", "a hang", "hang", true, false}, {"violations", "0", "0", true, false}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JunitSuite s = passingSuite();
    s.results = c.results;
    const std::string xml = xmlOf({s});
    // Only the implicit case has a name that starts with "no " and a space; stated ones carry
    // their key, such as packets. The pattern asks for testcase, so suite names cannot match.
    static const std::regex kNoun(R"re(<testcase name="(no [^"]*)")re");
    std::smatch m;
    if (*c.name == '\0') {
      EXPECT_FALSE(std::regex_search(xml, m, kNoun)) << xml;
    } else {
      ASSERT_TRUE(std::regex_search(xml, m, kNoun)) << xml;
      EXPECT_EQ(m[1].str(), c.name);
    }
  }
}

TEST(Junit, AnInterruptedRunIsAnErrorWithItsExpectationsSkipped) {
  JunitSuite s = passingSuite();
  // Nothing was checked, so the names of the expectations go into `unchecked` instead of
  // `results`.
  s.results.clear();
  s.interrupted = "SIGTERM stopped the run at 12.000000 s of 1 h; its expectations were not checked";
  s.unchecked = {"packets", "led_pulses"};
  const std::string xml = xmlOf({s});
  // One errored case named "run" plus two skipped ones make the three tests. None counts as a
  // failure, since no expectation was found false.
  EXPECT_NE(xml.find(R"(tests="3" failures="0" errors="1" skipped="2")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testcase name="run" classname="example" time="0.250000">)"
                     "\n      <error message=\"SIGTERM stopped the run at 12.000000 s"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<testcase name="led_pulses" classname="example" time="0.250000">)"
                     "\n      <skipped message=\"not checked: the run was interrupted\">"),
            std::string::npos)
      << xml;
}

TEST(Junit, ClassnamesAreFileStemsWithoutSpacesOrDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"tests/scenarios/example.yaml", "example"},
      {"", "built-in"},
      {"my runs/long soak.v2.yaml", "long_soak_v2"},
      {"/abs/dir/stray_ack.yml", "stray_ack"},
  };
  // The directory and the last extension go, then spaces and dots become underscores: "long
  // soak.v2.yaml" gives "long_soak_v2". Readers of JUnit files commonly split a class name at its
  // dots. An empty path stands for the built-in scenario.
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(junitClassname(path), want);
  }
}

TEST(Junit, TimestampsAreUtcToTheSecondWithoutAZone) {
  // 2025-03-14 09:26:53 UTC, and half a second more.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1741944413)) + 500ms;
  // The extra half second is cut off, not rounded up to 54.
  EXPECT_EQ(junitTimestamp(t), "2025-03-14T09:26:53");
  EXPECT_FALSE(junitHostname().empty());
}

TEST(Junit, IsValidAgainstTheLayoutCiSystemsRead) {
  const std::string xmllint = testing::findProgram({"xmllint"});
  // A missing xmllint fails the test instead of skipping it, so the layout cannot go unchecked
  // unnoticed.
  ASSERT_FALSE(xmllint.empty()) << "xmllint not on PATH (the test command installs libxml2-utils)";
  const testing::ScratchDir dir;
  std::vector<JunitSuite> suites = sampleSuites();
  // Added because none of the sample suites has skipped cases, whose form the schema must accept
  // too.
  JunitSuite interrupted = passingSuite();
  interrupted.results.clear();
  interrupted.interrupted = "SIGINT stopped the run";
  interrupted.unchecked = {"packets"};
  suites.push_back(interrupted);
  {
    // The inner scope closes the file, so its buffer is written out before xmllint reads it.
    std::ofstream f(dir.file("results.xml"));
    writeJunit(f, suites);
  }
  const auto ok = testing::run({xmllint, "--noout", "--schema", TW_JUNIT_XSD, dir.file("results.xml")}, 60s);
  EXPECT_EQ(ok.status, 0);
  // The schema is strict enough to refuse a case without its class, and a
  // suite without its time stamp.
  const struct {
    // Each text is well-formed and differs from the layout in a single point, so a refusal can be
    // put down to that point.
    const char* what;
    const char* xml;
  } bad[] = {
      {"case without class",
       R"(<testsuites><testsuite name="x" tests="1" failures="0" errors="0" time="0" )"
       R"(timestamp="2025-03-14T09:26:53" hostname="h"><testcase name="y" time="0"/></testsuite></testsuites>)"},
      {"suite without time stamp",
       R"(<testsuites><testsuite name="x" tests="1" failures="0" errors="0" time="0" hostname="h">)"
       R"(<testcase name="y" classname="c" time="0"/></testsuite></testsuites>)"},
      {"time stamp with a zone",
       R"(<testsuites><testsuite name="x" tests="1" failures="0" errors="0" time="0" )"
       R"(timestamp="2025-03-14T09:26:53Z" hostname="h"><testcase name="y" classname="c" time="0"/>)"
       R"(</testsuite></testsuites>)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    // The temporary stream is closed at the end of this statement, before xmllint starts, and
    // opening it empties the file of the previous case.
    std::ofstream(dir.file("bad.xml")) << b.xml << '\n';
    const auto refused =
        testing::run({xmllint, "--noout", "--schema", TW_JUNIT_XSD, dir.file("bad.xml")}, 60s);
    EXPECT_NE(refused.status, 0);
  }
}

}  // namespace
}  // namespace tw::sim
