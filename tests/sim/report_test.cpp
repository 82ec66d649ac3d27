// The HTML report in a real browser: a short run's page, loaded headless,
// has every transaction, packet and LED pulse of the run's event log, and it
// renders to a screenshot.
#include <gtest/gtest.h>
#include <unistd.h>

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

namespace tw::sim {
namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string unescapeHtml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

// The browser the test command installs, or one the environment names.
std::string browser() {
  if (const char* named = std::getenv("TARNWICK_CHROMIUM"); named != nullptr && *named != '\0') {
    return named;
  }
  return testing::findProgram({"chromium-headless-shell", "chromium", "chromium-browser"});
}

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

struct Row {
  std::string kind;
  std::string text;
};

std::vector<Row> rowsOf(const std::string& dom) {
  static const std::regex kRow(
      R"re(<div class="ev[^"]*" data-kind="([a-z-]+)" data-row="\d+"><span class="t">[^<]*</span><span class="k">[^<]*</span><span class="x">([^<]*)</span></div>)re");
  std::vector<Row> rows;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), kRow); it != std::sregex_iterator(); ++it) {
    rows.push_back({(*it)[1].str(), unescapeHtml((*it)[2].str())});
  }
  return rows;
}

std::string hex2(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
  return buf;
}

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
  std::size_t pulses = 0;
  std::size_t expectations = 0;
  std::size_t failedExpectations = 0;
  std::istringstream log(slurp(dir.file("run.jsonl")));
  std::string line;
  std::string open;
  while (std::getline(log, line)) {
    const auto j = nlohmann::json::parse(line);
    const std::string type = j["type"];
    if (type == "frame") {
      if (!open.empty()) {
        transactions.push_back(open);
      }
      open = j["kind"] == "read" ? "read " + hex2(j["reg"])
                                 : "write " + hex2(j["reg"]) + " := " + hex2(j["value"]);
    } else if (type == "answer" && !open.empty()) {
      const int first = j["bytes"][0];
      transactions.push_back(open + (first == 0x06 ? "|ACK" : first == 0x15 ? "|NACK" : "|other"));
      open.clear();
    } else if (type == "packet") {
      std::string hex;
      for (const int b : j["bytes"]) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", hex.empty() ? "" : " ", static_cast<unsigned>(b));
        hex += buf;
      }
      packets.push_back(hex);
    } else if (type == "led" && j["on"] == true) {
      ++pulses;
    } else if (type == "expect") {
      ++expectations;
      failedExpectations += j["ok"] == true ? 0U : 1U;
    }
  }
  if (!open.empty()) {
    transactions.push_back(open);
  }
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
  std::size_t shownPulses = 0;
  for (const Row& r : rowsOf(dom.out)) {
    if (r.kind == "transaction") {
      shownTransactions.push_back(r.text);
    } else if (r.kind == "packet") {
      shownPackets.push_back(r.text);
    } else if (r.kind == "pulse") {
      ++shownPulses;
      EXPECT_EQ(r.text.rfind("LED pulse 50.0 ms", 0), 0U) << r.text;
    }
  }
  ASSERT_EQ(shownTransactions.size(), transactions.size());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const std::string& want = transactions[i];
    const std::string head = want.substr(0, want.find('|'));
    EXPECT_EQ(shownTransactions[i].rfind(head, 0), 0U) << i << ": " << shownTransactions[i] << " vs " << want;
    if (want.ends_with("|NACK")) {
      EXPECT_NE(shownTransactions[i].find("NACK"), std::string::npos) << shownTransactions[i];
    } else if (want.ends_with("|ACK")) {
      EXPECT_NE(shownTransactions[i].find("ACK"), std::string::npos) << shownTransactions[i];
      EXPECT_EQ(shownTransactions[i].find("NACK"), std::string::npos) << shownTransactions[i];
    }
  }
  ASSERT_EQ(shownPackets.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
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
  const std::string rows = dom.out.substr(table, dom.out.find("</table>", table) - table);
  std::size_t listed = 0;
  for (std::size_t at = rows.find("<tr>"); at != std::string::npos; at = rows.find("<tr>", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, expectations);

  // It renders: a screenshot of the opened page.
  std::vector<std::string> shot = browserArgs(exe, dir);
  shot.insert(shot.end(), {"--window-size=1400,900", "--screenshot=" + dir.file("run.png"),
                           "file://" + dir.file("run.html")});
  const testing::Finished png = testing::run(shot, 120s);
  ASSERT_EQ(png.status, 0);
  const std::string image = slurp(dir.file("run.png"));
  ASSERT_GT(image.size(), 10000U);
  EXPECT_EQ(image.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace tw::sim
