// Every output is well-formed whatever the scenario holds: a name and a
// description with bytes that are not UTF-8, control characters, markup and
// the words that end a VCD comment or a script, and firmware that halts with
// such text, give JUnit that xmllint takes, an event log and a report page
// that strict parsers take, and a timeline and summary fit for a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "scratch_dir.h"
#include "tw/board/board.h"
#include "tw/sim/cli.h"
#include "tw/sim/text.h"

namespace tw::sim {
namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a halt says: bytes that are not UTF-8, an escape sequence, markup.
constexpr const char* kHaltText = "fault \xFF\xC3 at \x1B[2J</script><!-- $end ]]> & \"q\"";

// Firmware stand-in: a violation, then a fault, each with that text.
struct OddCore final : board::Core {
  void run(board::Board& b) override {
    b.sched().advanceBy(board::us(100));
    b.violation(kHaltText, {0x01});
    b.sched().advanceBy(board::us(100));
    b.halt(board::HaltKind::Fault, kHaltText, 7);
    b.checkStop();
  }
  std::string name() const override { return "odd \xFE core"; }
};

// The name as a scenario file may hold it, raw bytes and all; the
// description with YAML's escapes for ESC, BEL and a lone carriage return.
const std::string kScenario =
    "name: 'odd \xFF\xFE name \x7F </script><!-- $end ]]> & \"q\" <b>'\n"
    "description: \"first line\\e[31m red\\a\\rhidden\\nsecond \\x01 line\\n\"\n"
    "duration: 10ms\n";

class WellFormed : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) const { return dir_.write(name, text); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  static void checkWith(const std::vector<std::string>& kindsAndFiles) {
    const std::string python = testing::findProgram({"python3"});
    ASSERT_FALSE(python.empty()) << "python3 not on PATH";
    std::vector<std::string> args{python, TW_CHECK_OUTPUTS};
    args.insert(args.end(), kindsAndFiles.begin(), kindsAndFiles.end());
    const testing::Finished f = testing::run(args, 60s);
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.status, 0) << f.out;
  }
  static void xmllintTakes(const std::string& xml) {
    const std::string xmllint = testing::findProgram({"xmllint"});
    ASSERT_FALSE(xmllint.empty()) << "xmllint not on PATH";
    const testing::Finished f = testing::run({xmllint, "--noout", "--schema", TW_JUNIT_XSD, xml}, 60s);
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.status, 0) << xml;
  }

  testing::ScratchDir dir_;
};

TEST_F(WellFormed, EveryOutputOfARunParsesWhateverTheScenarioHolds) {
  CliEnvironment env;
  env.core = [](board::Board&) -> std::unique_ptr<board::Core> { return std::make_unique<OddCore>(); };
  const std::string scenario = file("odd.yaml", kScenario);
  std::ostringstream out;
  std::ostringstream err;
  const int code = runCli({"--events", path("run.jsonl"), "--junit", path("run.xml"), "--report",
                           path("run.html"), "--vcd", path("run.vcd"), scenario},
                          out, err, env);
  ASSERT_EQ(code, kExitExpectation) << out.str() << err.str();  // the halt fails the run
  std::ofstream(path("timeline.txt"), std::ios::binary) << out.str();

  xmllintTakes(path("run.xml"));
  checkWith({"text", path("timeline.txt"), "jsonl", path("run.jsonl"), "html", path("run.html"), "text",
             path("run.vcd"), "text", path("run.gtkw")});

  // What cannot be written is replaced where it stood, the rest kept.
  const std::string timeline = out.str();
  EXPECT_NE(timeline.find("odd \xEF\xBF\xBD\xEF\xBF\xBD name \xEF\xBF\xBD </script>"), std::string::npos)
      << timeline;
  EXPECT_NE(timeline.find("first line\xEF\xBF\xBD[31m red\xEF\xBF\xBD\xEF\xBF\xBDhidden\nsecond "),
            std::string::npos)
      << timeline;
  EXPECT_NE(timeline.find("HALT (fault): fault \xEF\xBF\xBD\xEF\xBF\xBD at \xEF\xBF\xBD[2J</script>"),
            std::string::npos)
      << timeline;
  const std::string xml = slurp(path("run.xml"));
  EXPECT_NE(xml.find("odd \xEF\xBF\xBD\xEF\xBF\xBD name \xEF\xBF\xBD &lt;/script&gt;&lt;!-- $end ]]&gt; "
                     "&amp; &quot;q&quot; &lt;b&gt; (seed 1)"),
            std::string::npos)
      << xml;
  // The page's data ends only where the page ends it.
  const std::string page = slurp(path("run.html"));
  const auto data = page.find("<script id=\"data\" type=\"application/json\">");
  ASSERT_NE(data, std::string::npos);
  const auto body = data + std::string("<script id=\"data\" type=\"application/json\">").size();
  const auto json = nlohmann::json::parse(page.substr(body, page.find("</script>", body) - body));
  EXPECT_EQ(json["title"],
            "odd \xEF\xBF\xBD\xEF\xBF\xBD name \xEF\xBF\xBD </script><!-- $end ]]> & \"q\" <b>, seed 1");
  // The dump's comment is one line that only its own $end closes.
  const std::string vcd = slurp(path("run.vcd"));
  const std::string comment = vcd.substr(0, vcd.find('\n'));
  EXPECT_EQ(comment.rfind("$comment odd ", 0), 0U) << comment;
  EXPECT_EQ(comment.find("$end"), comment.size() - 4) << comment;
  EXPECT_NE(vcd.find("$timescale"), std::string::npos);
}

TEST_F(WellFormed, ASweepsTableAndJunitParseToo) {
  CliEnvironment env;
  env.core = [](board::Board&) -> std::unique_ptr<board::Core> { return std::make_unique<OddCore>(); };
  std::ostringstream out;
  std::ostringstream err;
  const int code = runCli(
      {"sweep", file("odd.yaml", kScenario), "--seeds", "1-3", "--jobs", "2", "--junit", path("sweep.xml")},
      out, err, env);
  ASSERT_EQ(code, kExitExpectation) << out.str() << err.str();
  std::ofstream(path("table.txt"), std::ios::binary) << out.str();
  xmllintTakes(path("sweep.xml"));
  checkWith({"text", path("table.txt")});
  EXPECT_NE(out.str().find("seed 3: halted: fault at 0.000200 s: fault \xEF\xBF\xBD\xEF\xBF\xBD at"),
            std::string::npos)
      << out.str();
}

// A message quoting the scenario (a YAML error, an unknown value) is fit for
// a terminal as well.
TEST_F(WellFormed, ErrorsQuotingTheScenarioAreCleanText) {
  std::ostringstream out;
  std::ostringstream err;
  const int code =
      runCli({file("bad.yaml", "expect: {halt: \"\\e[2J\\xFF\"}\n")}, out, err, CliEnvironment{});
  EXPECT_EQ(code, kExitBadInput);
  EXPECT_NE(err.str().find("'halt' must be hang"), std::string::npos) << err.str();
  EXPECT_TRUE(isCleanText(err.str())) << err.str();
}

// GTKWave's save file names the dump in double quotes, with no way to
// escape one: such a name is refused before anything runs.
TEST_F(WellFormed, ADumpTheViewCannotNameIsRefused) {
  for (const char* name : {"a\"b.vcd", "line\nend.vcd"}) {
    SCOPED_TRACE(name);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runCli({"--quiet", "--duration", "1ms", "--vcd", path(name)}, out, err, CliEnvironment{}),
              kExitBadInput);
    EXPECT_NE(err.str().find("which the GTKWave save file cannot name"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(path(name)));
  }
}

}  // namespace
}  // namespace tw::sim
