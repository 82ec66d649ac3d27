// The HTML report in a real browser: a short run's page, loaded headless,
// has every transaction, packet and LED pulse of the run's event log, and it
// renders to a screenshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "tw/sim/cli.h"
#include "tw/sim/report.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

using namespace std::chrono_literals;

// Opened as binary because it also reads the PNG screenshot, whose bytes must arrive unchanged.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string unescapeHtml(std::string s) {
  // The ampersand comes last. Replaced first, it would turn "&amp;lt;" into "&lt;" and then into
  // "<", where the text really shown is "&lt;".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // The search resumes behind the character just put in, so a replacement is not read again as
    // part of the same entity.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

// The browser the test command installs, or one the environment names.
std::string browser() {
  // A variable that is set but empty counts as not set. A name given here is used as it stands,
  // without a search on the PATH.
  if (const char* named = std::getenv("TARNWICK_CHROMIUM"); named != nullptr && *named != '\0') {
    return named;
  }
  return testing::findProgram({"chromium-headless-shell", "chromium", "chromium-browser"});
}

// The arguments shared by each browser start; callers append the mode, such as --dump-dom, and the
// page's address. The profile lives in the scratch directory, so a run neither reads nor changes
// the user's own.
std::vector<std::string> browserArgs(const std::string& exe, const testing::ScratchDir& dir) {
  std::vector<std::string> args{exe,
                                "--headless",
                                "--disable-gpu",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--no-first-run",
                                "--user-data-dir=" + dir.file("profile")};
  // The sandbox cannot start as root; users' runs keep it.
  if (::geteuid() == 0) {
    args.emplace_back("--no-sandbox");
  }
  return args;
}

// One line of the page's event list as the browser shows it, with the entities in its text turned
// back into characters.
struct Row {
  std::string kind;
  std::string text;
  std::string time;
};

// Reads the event list out of the dumped document. A row whose markup departs from the pattern is
// passed over without a message, so callers compare counts to notice one that is lost.
std::vector<Row> rowsOf(const std::string& dom) {
  // The captures are the kind, the time and the text, in that order. Text runs up to the next "<",
  // which works because a literal one is escaped in the document.
  static const std::regex kRow(
      R"re(<div class="ev[^"]*" data-kind="([a-z-]+)" data-row="\d+"><span class="t">([^<]*)</span><span class="k">[^<]*</span><span class="x">([^<]*)</span></div>)re");
  std::vector<Row> rows;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), kRow); it != std::sregex_iterator(); ++it) {
    // Time and text change places here: the page has the time first, Row has it last.
    rows.push_back({(*it)[1].str(), unescapeHtml((*it)[3].str()), (*it)[2].str()});
  }
  return rows;
}

// A time as the timeline prints it, from the event log's bus cycles.
std::string timelineTime(const nlohmann::json& event) {
  // There are 24 000 000 cycles to a second, so cycle 12 000 000 prints as "0.500000 s". The six
  // decimals must match the page's, since the strings are compared whole.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f s", static_cast<double>(event["cycle"].get<std::uint64_t>()) / 24e6);
  return buf;
}

// The page opened headless, its script run: the document as it then is.
std::string pageDom(const std::string& exe, const testing::ScratchDir& dir, const std::string& page) {
  // The time budget is virtual: the browser runs the page's timers ahead through 5000 ms and then
  // prints the document, without waiting that long in real time.
  std::vector<std::string> args = browserArgs(exe, dir);
  args.insert(args.end(),
              {"--window-size=1400,900", "--virtual-time-budget=5000", "--dump-dom", "file://" + page});
  const testing::Finished dom = testing::run(args, 120s);
  // These are EXPECT and not ASSERT because a fatal check can only be used in a function that
  // returns void.
  EXPECT_FALSE(dom.timedOut);
  EXPECT_EQ(dom.status, 0);
  EXPECT_NE(dom.out.find("data-ready=\"1\""), std::string::npos) << "the page's script did not finish";
  return dom.out;
}

// The text of the element with `id`.
std::string textOf(const std::string& dom, const std::string& id) {
  // The id must be the element's first attribute, and the text ends at its first child tag. `id`
  // goes into the pattern unescaped, so it may hold no characters special to a regex. An element
  // not found gives an empty string, as an empty one does.
  const std::regex element("<[a-z]+ id=\"" + id + "\"[^>]*>([^<]*)<");
  std::smatch m;
  return std::regex_search(dom, m, element) ? unescapeHtml(m[1].str()) : std::string();
}

std::string hex2(int v) {
  char buf[8];
  // Pads to two upper-case digits, so 4 becomes "0x04", the form in which the page writes
  // registers and values.
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
  return buf;
}

// A single run writes both the page and the event log. The log is turned into the lists the page
// ought to show, then the page is opened in the browser and its rows are compared with them, in
// order.
TEST(Report, EveryTransactionPacketAndPulseIsOnThePage) {
  const std::string exe = browser();
  ASSERT_FALSE(exe.empty()) << "no chromium on PATH (the test command installs chromium-headless-shell)";
  const testing::ScratchDir dir;
  std::ostringstream out;
  std::ostringstream err;
  const int code = runCli({"--quiet", "--duration", "6500ms", "--report", dir.file("run.html"), "--events",
                           dir.file("run.jsonl")},
                          out, err, CliEnvironment{});
  ASSERT_EQ(code, kExitExpectation) << out.str() << err.str();  // the built-in scenario's 10 s cut short

  // What the event log says happened, in order.
  std::vector<std::string> transactions;  // "read 0xC6" or "write 0xD3 := 0x04", then the verdict
  std::vector<std::string> packets;
  // When the timeline shows each: a frame's time, a packet's.
  std::vector<std::string> transactionTimes;
  std::vector<std::string> packetTimes;
  std::size_t pulses = 0;
  std::size_t expectations = 0;
  std::size_t failedExpectations = 0;
  std::istringstream log(slurp(dir.file("run.jsonl")));
  std::string line;
  // The frame still waiting for its answer, empty when there is none. At most one is held, so
  // transactions are stored in the order of their frames and line up with transactionTimes, which
  // is filled as each frame starts.
  std::string open;
  while (std::getline(log, line)) {
    const auto j = nlohmann::json::parse(line);
    const std::string type = j["type"];
    if (type == "frame") {
      // A new frame while one is open means the earlier got no answer. It is kept without a
      // verdict, so it has no "|" part.
      if (!open.empty()) {
        transactions.push_back(open);
      }
      open = j["kind"] == "read" ? "read " + hex2(j["reg"])
                                 : "write " + hex2(j["reg"]) + " := " + hex2(j["value"]);
      transactionTimes.push_back(timelineTime(j));
    } else if (type == "answer" && !open.empty()) {
      // The first byte alone decides the verdict: 0x06 is ASCII ACK and 0x15 is NACK. An answer
      // that comes with no frame open is ignored by the condition above.
      const int first = j["bytes"][0];
      transactions.push_back(open + (first == 0x06 ? "|ACK" : first == 0x15 ? "|NACK" : "|other"));
      open.clear();
    } else if (type == "packet") {
      std::string hex;
      for (const int b : j["bytes"]) {
        char buf[4];
        // Puts a space before each byte but the first, so 0x3E and 0x48 give "3E 48".
        std::snprintf(buf, sizeof buf, "%s%02X", hex.empty() ? "" : " ", static_cast<unsigned>(b));
        hex += buf;
      }
      packets.push_back(hex);
      packetTimes.push_back(timelineTime(j));
    } else if (type == "led" && j["on"] == true) {
      // Counted when the LED goes on, so a pulse is one event here and its going off adds nothing.
      ++pulses;
    } else if (type == "expect") {
      ++expectations;
      failedExpectations += j["ok"] == true ? 0U : 1U;
    }
  }
  // The last frame may have had no answer when the run ended. Left out, it would make this list
  // one shorter than its times.
  if (!open.empty()) {
    transactions.push_back(open);
  }
  // Lower bounds, so that the comparisons below cannot pass on lists that are empty or nearly so.
  ASSERT_GT(transactions.size(), 20U);
  ASSERT_GE(packets.size(), 3U);
  ASSERT_GE(pulses, 2U);

  std::vector<std::string> args = browserArgs(exe, dir);
  args.insert(args.end(), {"--virtual-time-budget=5000", "--dump-dom", "file://" + dir.file("run.html")});
  const testing::Finished dom = testing::run(args, 120s);
  ASSERT_FALSE(dom.timedOut);
  ASSERT_EQ(dom.status, 0);
  ASSERT_NE(dom.out.find("data-ready=\"1\""), std::string::npos) << "the page's script did not finish";
  EXPECT_NE(dom.out.find("<svg"), std::string::npos);

  std::vector<std::string> shownTransactions;
  std::vector<std::string> shownPackets;
  std::vector<std::string> shownTransactionTimes;
  std::vector<std::string> shownPacketTimes;
  std::size_t shownPulses = 0;
  // Rows of other kinds are in the list too and are passed over.
  for (const Row& r : rowsOf(dom.out)) {
    if (r.kind == "transaction") {
      shownTransactions.push_back(r.text);
      shownTransactionTimes.push_back(r.time);
    } else if (r.kind == "packet") {
      shownPackets.push_back(r.text);
      shownPacketTimes.push_back(r.time);
    } else if (r.kind == "pulse") {
      ++shownPulses;
      // Compared as a prefix, since the row may say more after the length.
      EXPECT_EQ(r.text.rfind("LED pulse 50.0 ms", 0), 0U) << r.text;
    }
  }
  // Fatal, because the loop below indexes both lists with the same number.
  ASSERT_EQ(shownTransactions.size(), transactions.size());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const std::string& want = transactions[i];
    // "write 0xD3 := 0x04|ACK" gives "write 0xD3 := 0x04". Without a "|", find() returns npos and
    // substr() keeps the whole string, which suits a frame with no answer.
    const std::string head = want.substr(0, want.find('|'));
    EXPECT_EQ(shownTransactions[i].rfind(head, 0), 0U) << i << ": " << shownTransactions[i] << " vs " << want;
    if (want.ends_with("|NACK")) {
      EXPECT_NE(shownTransactions[i].find("NACK"), std::string::npos) << shownTransactions[i];
    } else if (want.ends_with("|ACK")) {
      // "NACK" contains "ACK", so finding "ACK" proves little until the next line rules out
      // "NACK". Frames with another answer or none are held to their head only.
      EXPECT_NE(shownTransactions[i].find("ACK"), std::string::npos) << shownTransactions[i];
      EXPECT_EQ(shownTransactions[i].find("NACK"), std::string::npos) << shownTransactions[i];
    }
  }
  // The list gives each the time the timeline does.
  EXPECT_EQ(shownTransactionTimes, transactionTimes);
  EXPECT_EQ(shownPacketTimes, packetTimes);
  ASSERT_EQ(shownPackets.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The bytes must open the row's text; what follows them is left free.
    EXPECT_EQ(shownPackets[i].rfind("packet " + packets[i], 0), 0U) << shownPackets[i];
  }
  EXPECT_EQ(shownPulses, pulses);
  // The verdict at the top is the run's: expectations failed, counted as
  // the table under it lists them, the checks made without asking included.
  ASSERT_GE(failedExpectations, 1U);
  EXPECT_NE(dom.out.find("<div id=\"verdict\" class=\"fail\">FAIL: " + std::to_string(failedExpectations) +
                         " of " + std::to_string(expectations) + " expectations failed: "),
            std::string::npos)
      << dom.out.substr(dom.out.find("<div id=\"verdict\""), 200);
  const std::size_t table = dom.out.find("<table id=\"expectations\">");
  ASSERT_NE(table, std::string::npos);
  // Cut down to this one table, so that rows of other tables in the page are not counted.
  const std::string rows = dom.out.substr(table, dom.out.find("</table>", table) - table);
  std::size_t listed = 0;
  // Counts opening tags written exactly as "<tr>"; a row with attributes would not be counted.
  for (std::size_t at = rows.find("<tr>"); at != std::string::npos; at = rows.find("<tr>", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, expectations);

  // It renders: a screenshot of the opened page.
  std::vector<std::string> shot = browserArgs(exe, dir);
  // Dumping the document and taking a picture are separate browser starts, so the page is loaded a
  // second time.
  shot.insert(shot.end(), {"--window-size=1400,900", "--screenshot=" + dir.file("run.png"),
                           "file://" + dir.file("run.html")});
  const testing::Finished png = testing::run(shot, 120s);
  ASSERT_EQ(png.status, 0);
  const std::string image = slurp(dir.file("run.png"));
  // A size floor, then the signature: byte 0 of a PNG file is not a letter, and bytes 1 to 3 spell
  // "PNG".
  ASSERT_GT(image.size(), 10000U);
  EXPECT_EQ(image.substr(1, 3), "PNG");
}

// A halt the scenario wants is news all the same: the verdict names it, and
// its mark at the very end of the run shows with its label, inside the chart.
TEST(Report, AnExpectedHaltIsNamedAndItsMarkShowsWhole) {
  const std::string exe = browser();
  ASSERT_FALSE(exe.empty()) << "no chromium on PATH (the test command installs chromium-headless-shell)";
  const testing::ScratchDir dir;
  std::ostringstream out;
  std::ostringstream err;
  // The exit code is the one for success although the firmware hangs, because this scenario
  // expects the halt.
  ASSERT_EQ(runCli({"--quiet", "--report", dir.file("halt.html"),
                    std::string(TW_SCENARIO_DIR) + "/pll_never_locks.yaml"},
                   out, err, CliEnvironment{}),
            kExitOk)
      << out.str() << err.str();
  EXPECT_NE(out.str().find("PASS: all 4 expectations hold; the run halted as its scenario expects: hang at "),
            std::string::npos)
      << out.str();
  const std::string dom = pageDom(exe, dir, dir.file("halt.html"));
  EXPECT_EQ(textOf(dom, "verdict")
                .rfind("PASS: all 4 expectations hold; the run halted as its scenario expects: "
                       "hang at 0.000544 s: endless loop",
                       0),
            0U)
      << textOf(dom, "verdict");
  // The view opens on the whole run, in the timeline's form of a time.
  EXPECT_EQ(textOf(dom, "range"), "Showing 0.000000 s to 0.000544 s (544.1 \u00b5s) of 0.000544 s");

  std::smatch m;
  ASSERT_TRUE(std::regex_search(dom, m, std::regex(R"re(<svg id="chart"[^>]* width="(\d+)")re")));
  // Taken out at once, since `m` is used again by the searches below and each overwrites the last.
  // Its matches point into `dom`, which has to outlive them.
  const double width = std::stod(m[1].str());
  ASSERT_TRUE(std::regex_search(
      dom, m, std::regex(R"re(<g class="mark m0 clickable" data-i="\d+"><line x1="([0-9.]+)")re")))
      << "no halt mark";
  // Strictly less: a line drawn right on the chart's edge would be partly cut off.
  EXPECT_LT(std::stod(m[1].str()), width);
  ASSERT_TRUE(std::regex_search(
      dom, m,
      std::regex(R"re(<text class="mark" x="([0-9.]+)" y="[0-9.]+"( text-anchor="end")?>(HALT[^<]*)<)re")))
      << "the halt mark has no label";
  const double x = std::stod(m[1].str());
  // An estimate at 6.7 pixels a character, so a label of 20 takes 134. The size is in bytes of
  // escaped text, which can only make the estimate wider than the label shown.
  const double textWidth = 6.7 * static_cast<double>(m[3].str().size());
  // With text-anchor="end" the label ends at x and reaches to the left, so its left side is
  // checked as well. Otherwise it starts at x and only the right side can run out of the chart.
  if (m[2].matched) {
    EXPECT_LE(x, width);
    EXPECT_GE(x - textWidth, 90.0);  // right of the lane names
  } else {
    EXPECT_LE(x + textWidth, width);
  }
}

// A run a stop signal cut short says so where the verdict would be.
TEST(Report, AnInterruptedRunSaysSoInPlaceOfAVerdict) {
  const std::string exe = browser();
  ASSERT_FALSE(exe.empty()) << "no chromium on PATH (the test command installs chromium-headless-shell)";
  const testing::ScratchDir dir;
  // The report is driven directly and not through runCli(), so the stop can be marked by hand and
  // no real signal has to hit a run at the right moment.
  Report report;
  const Scenario s = defaultScenario();
  (void)runScenario(s, durationAndSeedFor(s, board::ms(3000), std::nullopt), hostFirmwareCore(), {&report});
  // Must come after the run and before write(), which puts the text where the verdict would be.
  report.markInterrupted("SIGTERM stopped the run at 3.000000 s of 10 s; its expectations were not checked");
  {
    // The scope closes the file before the browser opens it.
    std::ofstream f(dir.file("stopped.html"), std::ios::binary);
    report.write(f, "built-in", "summary");
  }
  const std::string dom = pageDom(exe, dir, dir.file("stopped.html"));
  EXPECT_NE(
      dom.find("<div id=\"verdict\" class=\"interrupted\">INTERRUPTED: SIGTERM stopped the run at "
               "3.000000 s of 10 s; its expectations were not checked. The page shows the run up to there."),
      std::string::npos)
      << textOf(dom, "verdict");
}

}  // namespace
}  // namespace tw::sim

namespace tw::sim {
namespace {

// The page's data, parsed.
nlohmann::json pageData(const std::string& page) {
  const std::string open = "<script id=\"data\" type=\"application/json\">";
  const auto at = page.find(open);
  if (at == std::string::npos) {
    // A null value, which fails the is_object() check the callers make before they use the data.
    return {};
  }
  const auto body = at + open.size();
  // The JSON runs to the first closing script tag, so it cannot hold that tag literally in one of
  // its strings.
  return nlohmann::json::parse(page.substr(body, page.find("</script>", body) - body));
}

// What the page holds of pin changes, characters, spans and marks, and the
// latest time any of them reaches.
std::pair<std::size_t, std::int64_t> itemsAndLatest(const nlohmann::json& d) {
  std::size_t items = 0;
  std::int64_t latest = 0;
  for (const auto& p : d["pins"]) {
    // Times are stored as steps from the one before and start again at zero for each pin: steps 5,
    // 3, 2 are the times 5, 8 and 10.
    std::int64_t t = 0;
    for (const auto& dt : p["t"]) {
      t += dt.get<std::int64_t>();
      ++items;
    }
    latest = std::max(latest, t);
  }
  for (const auto& l : d["lines"]) {
    std::int64_t t = 0;
    // Four numbers a character, of which the first is the step to its start and the second its
    // length. The length does not move `t`: a step of 10 with length 4, then a step of 6, gives
    // starts at 10 and 16.
    for (std::size_t i = 0; i < l["c"].size(); i += 4) {
      t += l["c"][i].get<std::int64_t>();
      latest = std::max(latest, t + l["c"][i + 1].get<std::int64_t>());
      ++items;
    }
  }
  for (const char* kind : {"transactions", "packets", "pulses"}) {
    std::int64_t t = 0;
    // Six numbers an entry, again led by the step from the previous start and the length. Each of
    // the three kinds counts from zero.
    for (std::size_t i = 0; i < d[kind].size(); i += 6) {
      t += d[kind][i].get<std::int64_t>();
      latest = std::max(latest, t + d[kind][i + 1].get<std::int64_t>());
      ++items;
    }
  }
  // Marks come in threes and hold their time outright, not as a step.
  for (std::size_t i = 0; i < d["marks"].size(); i += 3) {
    latest = std::max(latest, d["marks"][i].get<std::int64_t>());
    ++items;
  }
  return {items, latest};
}

// A page that holds fewer items than the run made ends where it filled up:
// nothing after that time, nothing under way there shown as unfinished, and
// the verdicts of the whole run all the same.
TEST(ReportLimit, APageThatFillsUpEndsThereAndSaysSo) {
  const Scenario s = defaultScenario();
  const DurationAndSeed settings = durationAndSeedFor(s, std::nullopt, std::nullopt);
  // The two small limits must cut the page short. The default must not, and takes the branch that
  // ends in `continue`.
  for (const std::size_t limit : {std::size_t{40}, std::size_t{400}, Report::kMaxItems}) {
    SCOPED_TRACE(limit);
    Report report(limit);
    const RunOutcome outcome = runScenario(s, settings, hostFirmwareCore(), {&report});
    std::ostringstream page;
    report.write(page, "built-in", "summary");
    const nlohmann::json d = pageData(page.str());
    ASSERT_TRUE(d.is_object());
    const auto [items, latest] = itemsAndLatest(d);
    // Checked before the branch, so it holds for cut pages too: expectations are not among the
    // items that the limit counts.
    ASSERT_EQ(d["expectations"].size(), outcome.expectations.size());
    if (limit == Report::kMaxItems) {
      EXPECT_FALSE(report.cut().has_value());
      EXPECT_TRUE(d["cut"].is_null());
      EXPECT_EQ(d["end"].get<Cycles>(), outcome.result.endTime);
      EXPECT_LT(items, limit);
      continue;
    }
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(report.cut().has_value());
    EXPECT_EQ(d["end"].get<Cycles>(), *report.cut());
    EXPECT_LT(*report.cut(), outcome.result.endTime);
    EXPECT_EQ(d["cut"]["runEnd"].get<Cycles>(), outcome.result.endTime);
    EXPECT_EQ(d["cut"]["limit"].get<std::size_t>(), limit);
    // Exactly the limit, so the page is filled to the last item it may hold and not cut earlier.
    EXPECT_EQ(items, limit);
    EXPECT_LE(latest, static_cast<std::int64_t>(*report.cut()));
    for (const auto& label : d["strings"]) {
      // Labels like these are for what is unfinished when the run ends. At a cut the run goes on,
      // so they would state something untrue.
      EXPECT_EQ(label.get<std::string>().find("no answer before"), std::string::npos) << label;
      EXPECT_EQ(label.get<std::string>().find("still lit"), std::string::npos) << label;
    }
  }
}

// In the browser, the page that ended early says so above the chart.
TEST(ReportLimit, TheBrowserShowsWhereThePageEnds) {
  const std::string exe = browser();
  ASSERT_FALSE(exe.empty()) << "no chromium on PATH (the test command installs chromium-headless-shell)";
  const testing::ScratchDir dir;
  Report report(400);
  const Scenario s = defaultScenario();
  (void)runScenario(s, durationAndSeedFor(s, std::nullopt, std::nullopt), hostFirmwareCore(), {&report});
  // Checked before the browser starts, so a run that fits in 400 items fails here with a plain
  // cause.
  ASSERT_TRUE(report.cut().has_value());
  {
    std::ofstream f(dir.file("cut.html"), std::ios::binary);
    report.write(f, "built-in", "summary");
  }
  std::vector<std::string> args = browserArgs(exe, dir);
  args.insert(args.end(), {"--virtual-time-budget=5000", "--dump-dom", "file://" + dir.file("cut.html")});
  const testing::Finished dom = testing::run(args, 120s);
  ASSERT_FALSE(dom.timedOut);
  ASSERT_EQ(dom.status, 0);
  ASSERT_NE(dom.out.find("data-ready=\"1\""), std::string::npos) << "the page's script did not finish";
  EXPECT_NE(dom.out.find("<div id=\"cut\">The chart and the list of events end at "), std::string::npos)
      << dom.out.substr(0, 4000);
  EXPECT_NE(dom.out.find("the 400 items it holds"), std::string::npos);
  EXPECT_NE(dom.out.find("The run went on to 10.000000 s"), std::string::npos);
}

// A simulated day at the highest rate the cycle allows: the page stops at
// its limit and the command says where, the run's verdict unchanged.
TEST(ReportLimit, ALongRunsPageEndsAtItsLimitWithANote) {
  const testing::ScratchDir dir;
  // One packet each 0.4 s, 40 500 times, fills the 16 200 s of 4.5 hours exactly; the last one
  // starts at 16 199.6 s.
  const std::string scenario = dir.write("day.yaml",
                                         "name: hours of greetings\nduration: 4.5h\npackets:\n  - {at: 0s, "
                                         "text: \">HELLO<\", every: 400ms, count: "
                                         "40500}\nexpect:\n  led_pulses: packets\n");
  std::ostringstream out;
  std::ostringstream err;
  const int code =
      runCli({"--quiet", "--report", dir.file("day.html"), scenario}, out, err, CliEnvironment{});
  // The expectation on LED pulses covers the whole run, so success here shows that the page's
  // limit did not touch the verdict.
  EXPECT_EQ(code, kExitOk) << out.str() << err.str();
  EXPECT_NE(err.str().find("day.html shows the run up to "), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(" of 16200.000000 s: a page holds at most 1 000 000 "), std::string::npos)
      << err.str();
  const nlohmann::json d = pageData(slurp(dir.file("day.html")));
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(itemsAndLatest(d).first, Report::kMaxItems);
  // The run's full length in bus cycles, though the chart ends earlier.
  EXPECT_EQ(d["cut"]["runEnd"].get<Cycles>(), board::kBusHz * 16200);
}

}  // namespace
}  // namespace tw::sim
