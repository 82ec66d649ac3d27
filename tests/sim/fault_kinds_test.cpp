// The table of fault kinds against the scenario loader and the example
// scenario, which documents every key: a kind added, renamed or described
// anew in one of them and not in the others fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tw/board/radio_module.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

const std::string kExample = std::string(TW_SCENARIO_DIR) + "/example.yaml";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Runs of blanks as one space.
std::string squeezed(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) {
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

// The comment of `key` under `faults:`: what follows the # on the key's
// line, and the comment lines below whose # stands in the same column.
std::string faultComment(const std::vector<std::string>& lines, std::string_view key) {
  const auto faults = std::find(lines.begin(), lines.end(), "faults:");
  if (faults == lines.end()) {
    return "";
  }
  const std::string head = "  " + std::string(key) + ":";
  for (auto it = faults + 1; it != lines.end() && (it->empty() || it->front() == ' '); ++it) {
    if (it->rfind(head, 0) != 0) {
      continue;
    }
    const std::size_t column = it->find('#');
    if (column == std::string::npos) {
      return "";
    }
    std::string comment = it->substr(column + 1);
    for (auto next = it + 1;
         next != lines.end() && next->find('#') == column && next->find_first_not_of(' ') == column; ++next) {
      comment += " " + next->substr(column + 1);
    }
    return squeezed(comment);
  }
  return "";
}

std::vector<std::string_view> tableKeys() {
  std::vector<std::string_view> keys;
  for (const board::FaultKindInfo& kind : board::kFaultKindInfos) {
    if (std::find(keys.begin(), keys.end(), kind.key) == keys.end()) {
      keys.push_back(kind.key);
    }
  }
  return keys;
}

std::string loadError(const std::string& yaml) {
  try {
    (void)parseScenario(yaml, "faults.yaml");
  } catch (const ScenarioError& e) {
    return e.message();
  }
  return "accepted";
}

TEST(FaultKinds, EachIsDocumentedInTheExampleAsTheTableHasIt) {
  const std::vector<std::string> lines = linesOf(slurp(kExample));
  ASSERT_FALSE(lines.empty()) << kExample;
  for (const board::FaultKindInfo& kind : board::kFaultKindInfos) {
    SCOPED_TRACE(kind.key);
    ASSERT_FALSE(kind.doc.empty());
    const std::string comment = faultComment(lines, kind.key);
    EXPECT_NE(comment.find(squeezed(kind.doc)), std::string::npos)
        << "the example's comment: '" << comment << "'\nthe table's line: '" << kind.doc << "'";
  }
}

TEST(FaultKinds, TheExampleHasAnEntryOfEachKind) {
  const Scenario s = loadScenarioFile(kExample);
  board::forEachFaultKind([&](auto i) {
    const auto& kind = std::get<i>(board::kFaultKinds);
    EXPECT_FALSE((s.module.*kind.member).empty()) << kind.key << " (" << kind.item << ")";
  });
}

TEST(FaultKinds, TheLoaderKnowsTheTablesKeysAndNoOther) {
  std::string expected;
  for (const std::string_view key : tableKeys()) {
    expected += (expected.empty() ? "" : ", ") + std::string(key);
  }
  EXPECT_EQ(loadError("faults:\n  no_such_fault: []\n"),
            "unknown key 'no_such_fault' in faults (expected one of: " + expected + ")");
  for (const std::string_view key : tableKeys()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(loadError("faults:\n  " + std::string(key) + ": []\n"), "accepted");
  }
}

// What a kind picks decides the keys of its entries, and its messages name
// an entry as the table does.
TEST(FaultKinds, AnEntrysKeysFollowWhatItsKindPicks) {
  for (const board::FaultKindInfo& kind : board::kFaultKindInfos) {
    SCOPED_TRACE(std::string(kind.key) + ", " + std::string(kind.item));
    const std::string list = "faults:\n  " + std::string(kind.key) + ":\n    - ";
    const std::string unknown = loadError(list + "{no_such_setting: 1}\n");
    EXPECT_EQ(unknown.rfind("unknown key 'no_such_setting' in " + std::string(kind.item) + " (", 0), 0U)
        << unknown;
    const bool counted =
        kind.picks == board::FaultPicks::FramesByRegister || kind.picks == board::FaultPicks::Deliveries;
    EXPECT_EQ(unknown.find("count, rate, from") != std::string::npos, counted) << unknown;
    EXPECT_EQ(unknown.find("one of: reg,") != std::string::npos,
              kind.picks == board::FaultPicks::FramesByRegister)
        << unknown;
    if (kind.picks == board::FaultPicks::FramesByRegister) {
      EXPECT_EQ(loadError(list + "{reg: 0x54, count: 2}\n"), "accepted");
    }
    if (kind.picks == board::FaultPicks::Characters) {
      EXPECT_EQ(loadError(list + "{rate: 0.5, from: 1s}\n"), "accepted");
    }
    if (kind.picks == board::FaultPicks::Times) {
      EXPECT_NE(unknown.find("one of: at,"), std::string::npos) << unknown;
    }
  }
}

// The most bytes a kind may drop is what its entries declare, what its
// line of documentation says and what the loader takes.
TEST(FaultKinds, ADropsLimitIsTheDocumentedOne) {
  board::forEachFaultKind([&](auto i) {
    const auto& kind = std::get<i>(board::kFaultKinds);
    using Fault = typename std::tuple_element_t<i, decltype(board::kFaultKinds)>::Entry;
    if constexpr (requires { Fault::kMaxDrop; }) {
      SCOPED_TRACE(kind.key);
      const std::string most = std::to_string(Fault::kMaxDrop);
      EXPECT_NE(kind.doc.find("(1 to " + most + ")"), std::string::npos) << kind.doc;
      const std::string list = "faults:\n  " + std::string(kind.key) + ": [{drop: ";
      EXPECT_EQ(loadError(list + most + "}]\n"), "accepted");
      EXPECT_EQ(
          loadError(list + std::to_string(Fault::kMaxDrop + 1) + "}]\n"),
          "'drop' must be an integer from 1 to " + most + ", got " + std::to_string(Fault::kMaxDrop + 1));
    }
  });
}

// Each stream's name keys every draw of its entries: a renamed stream gives
// every random run of that kind other draws.
TEST(FaultKinds, RandomStreamsKeepTheirNames) {
  std::vector<std::string_view> streams;
  for (const board::FaultKindInfo& kind : board::kFaultKindInfos) {
    if (!kind.stream.empty()) {
      streams.push_back(kind.stream);
    }
  }
  const std::vector<std::string_view> kept{"refusals",
                                           "answer_bytes",
                                           "extra_answer_bytes",
                                           "stray_bytes",
                                           "missing_answer_bytes",
                                           "extra_packet_bytes",
                                           "missing_packet_bytes",
                                           "line_faults"};
  EXPECT_EQ(streams, kept);
}

}  // namespace
}  // namespace tw::sim
