// The built-in scenario is rebuilt from a tree written at build time; these
// check that a tree so rebuilt loads to the same scenario as the text.
#include "tw/sim/flat_yaml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tw/board/read_file.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

using Kind = FlatYamlNode::Kind;

YAML::Node roundTrip(const std::string& yaml) {
  const YAML::Node parsed = YAML::Load(yaml);
  return unflattenYaml(flattenYaml(parsed));
}

TEST(FlatYaml, BuiltInTreeLoadsToTheScenarioOfItsText) {
  const Scenario fromText = parseScenario(defaultScenarioText(), kDefaultScenarioSource);
  const Scenario fromTree = defaultScenario();
  EXPECT_TRUE(fromTree == fromText);
  EXPECT_EQ(fromTree.description, fromText.description);
  EXPECT_EQ(fromTree.packets.size(), fromText.packets.size());
}

TEST(FlatYaml, EveryTestScenarioLoadsTheSameThroughItsTree) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TW_SCENARIO_DIR)) {
    if (entry.path().extension() != ".yaml") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::uint8_t> bytes = board::readFile(entry.path().string(), kMaxScenarioBytes);
    const std::string text(bytes.begin(), bytes.end());
    const Scenario fromText = parseScenario(text, "s");
    EXPECT_TRUE(scenarioFromTree(roundTrip(text), "s") == fromText);
    ++files;
  }
  EXPECT_GT(files, 10);
}

// What the loader tells apart: plain from quoted scalars (a quoted number is
// text), null from an empty string, and a key given twice.
TEST(FlatYaml, TreeKeepsTagsNullsAndRepeatedKeys) {
  const YAML::Node n = roundTrip("a: 1\nb: '1'\nc:\nd: ''\ne: [x, \"y\"]\na: 2\n");
  ASSERT_TRUE(n.IsMap());
  std::vector<std::string> keys;
  for (const auto& kv : n) {
    keys.push_back(kv.first.Scalar());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d", "e", "a"}));
  auto value = [&](std::size_t i) {
    auto it = n.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return it->second;
  };
  EXPECT_EQ(value(0).Tag(), "?");
  EXPECT_EQ(value(1).Tag(), "!");
  EXPECT_EQ(value(1).Scalar(), "1");
  EXPECT_TRUE(value(2).IsNull());
  EXPECT_TRUE(value(3).IsScalar());
  EXPECT_EQ(value(3).Scalar(), "");
  ASSERT_TRUE(value(4).IsSequence());
  EXPECT_EQ(value(4)[1].Tag(), "!");
  EXPECT_EQ(value(5).Scalar(), "2");

  // The loader still sees the repeated key.
  const std::string twice = "duration: 1s\nduration: 2s\n";
  try {
    (void)scenarioFromTree(roundTrip(twice), "s");
    ADD_FAILURE() << "a key given twice loaded";
  } catch (const ScenarioError& e) {
    EXPECT_NE(e.message().find("given twice"), std::string::npos) << e.message();
  }
}

TEST(FlatYaml, SourceKeepsEveryByteOfAScalar) {
  const std::string tricky(
      "q\"b\\n\nz\0\x7f"
      "7",
      10);
  const FlatYamlNode nodes[] = {{Kind::Scalar, "!", tricky, 0}};
  std::ostringstream out;
  writeFlatYamlSource(nodes, "kT", out);
  EXPECT_NE(out.str().find(R"(std::string_view("q\"b\\n\012z\000\1777", 10))"), std::string::npos)
      << out.str();
}

TEST(FlatYaml, ListThatIsNotOneTreeIsRefused) {
  const FlatYamlNode truncated[] = {{Kind::Map, "?", "", 1}, {Kind::Scalar, "?", "a", 0}};
  EXPECT_THROW((void)unflattenYaml(truncated), std::invalid_argument);
  const FlatYamlNode two[] = {{Kind::Scalar, "?", "a", 0}, {Kind::Scalar, "?", "b", 0}};
  EXPECT_THROW((void)unflattenYaml(two), std::invalid_argument);
  EXPECT_THROW((void)unflattenYaml({}), std::invalid_argument);
}

}  // namespace
}  // namespace tw::sim
