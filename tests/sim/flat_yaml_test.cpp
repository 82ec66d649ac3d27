// Scenarios are read as flat trees: a file's built from the parser's events,
// the built-in one written as C++ at build time. These check that the flat
// tree holds what yaml-cpp's own tree would and that the built-in loads as
// its text does.
#include "tw/sim/flat_yaml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "tw/board/read_file.h"
#include "tw/sim/scenario.h"

namespace tw::sim {
namespace {

using Kind = FlatYamlNode::Kind;

// The flat tree read through TreeNode against yaml-cpp's own: kind, tag,
// text, place and children in order, all the way down.
void expectSameTree(const YAML::Node& y, const TreeNode& t) {
  ASSERT_EQ(t.line(), y.Mark().line);
  ASSERT_EQ(t.column(), y.Mark().column);
  ASSERT_EQ(t.tag(), y.Tag());
  switch (y.Type()) {
    case YAML::NodeType::Scalar:
      ASSERT_TRUE(t.isScalar());
      ASSERT_EQ(t.scalar(), y.Scalar());
      return;
    case YAML::NodeType::Sequence: {
      ASSERT_TRUE(t.isSequence());
      ASSERT_EQ(t.size(), y.size());
      std::size_t i = 0;
      for (const TreeNode item : t.items()) {
        expectSameTree(y[i], item);
        expectSameTree(y[i], t[i]);
        ++i;
      }
      ASSERT_EQ(i, y.size());
      return;
    }
    case YAML::NodeType::Map: {
      ASSERT_TRUE(t.isMap());
      ASSERT_EQ(t.size(), y.size());
      auto it = y.begin();
      for (const auto& kv : t.pairs()) {
        ASSERT_NE(it, y.end());
        expectSameTree(it->first, kv.first);
        expectSameTree(it->second, kv.second);
        ++it;
      }
      ASSERT_EQ(it, y.end());
      return;
    }
    default:
      ASSERT_TRUE(t.isNull());
  }
}

TEST(FlatYaml, BuiltInTreeLoadsToTheScenarioOfItsText) {
  const Scenario fromText = parseScenario(defaultScenarioText(), kDefaultScenarioSource);
  const Scenario fromTree = defaultScenario();
  EXPECT_TRUE(fromTree == fromText);
  EXPECT_EQ(fromTree.description, fromText.description);
  EXPECT_EQ(fromTree.packets.size(), fromText.packets.size());
}

TEST(FlatYaml, EveryTestScenarioFlattensToTheSameTree) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TW_SCENARIO_DIR)) {
    if (entry.path().extension() != ".yaml") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::uint8_t> bytes = board::readFile(entry.path().string(), kMaxScenarioBytes);
    const std::string text(bytes.begin(), bytes.end());
    const FlatYamlTree flat = parseFlatYaml(text);
    expectSameTree(YAML::Load(text), TreeNode::root(flat.nodes));
    ++files;
  }
  EXPECT_GT(files, 10);
}

// What the loader tells apart: plain from quoted scalars (a quoted number is
// text), null from an empty string, and a key given twice; and a subtree is
// skipped whole to reach the next key.
TEST(FlatYaml, TreeKeepsTagsNullsAndRepeatedKeys) {
  const std::string text = "a: 1\nb: '1'\nc:\nd: ''\ne: [x, \"y\", [z, {k: v}]]\na: 2\n";
  const FlatYamlTree flat = parseFlatYaml(text);
  expectSameTree(YAML::Load(text), TreeNode::root(flat.nodes));
  const TreeNode n = TreeNode::root(flat.nodes);
  ASSERT_TRUE(n.isMap());
  std::vector<std::string_view> keys;
  std::vector<TreeNode> values;
  for (const auto& kv : n.pairs()) {
    keys.push_back(kv.first.scalar());
    values.push_back(kv.second);
  }
  EXPECT_EQ(keys, (std::vector<std::string_view>{"a", "b", "c", "d", "e", "a"}));
  ASSERT_EQ(values.size(), 6U);
  EXPECT_EQ(values[0].tag(), "?");
  EXPECT_EQ(values[1].tag(), "!");
  EXPECT_EQ(values[1].scalar(), "1");
  EXPECT_TRUE(values[2].isNull());
  EXPECT_TRUE(values[3].isScalar());
  EXPECT_EQ(values[3].scalar(), "");
  ASSERT_TRUE(values[4].isSequence());
  EXPECT_EQ(values[4][1].tag(), "!");
  EXPECT_EQ(values[4][2][1].size(), 1U);
  EXPECT_EQ(values[5].scalar(), "2");
  EXPECT_EQ(values[5].line(), 5);

  // The loader still sees the repeated key, and says where.
  const std::string twice = "duration: 1s\nduration: 2s\n";
  try {
    (void)parseScenario(twice, "s");
    ADD_FAILURE() << "a key given twice loaded";
  } catch (const ScenarioError& e) {
    EXPECT_NE(e.message().find("given twice"), std::string::npos) << e.message();
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.column(), 1);
  }
}

// An alias is a copy of its anchor's node, place and all, as in yaml-cpp's
// tree; one inside the node it names, or copies past the limit, are refused
// (yaml-cpp would build a node that holds itself, or billions of them).
TEST(FlatYaml, AliasesAreCopiesAndTheirLoopsAndFloodsAreRefused) {
  const std::string text = "a: &x [1, {b: &y two}]\nc: *x\nd: [*y, *x]\n";
  const FlatYamlTree flat = parseFlatYaml(text);
  expectSameTree(YAML::Load(text), TreeNode::root(flat.nodes));

  const Scenario s = parseScenario("module:\n  answer_delay: &d [2ms, 5ms]\n  packet_delay: *d\n", "s");
  EXPECT_TRUE(s.module.packetDelay == s.module.answerDelay);

  const struct {
    const char* what;
    std::string text;
    int line;
  } refused[] = {
      {"alias in its own node", "packets: &a\n  - at: 1s\n    text: *a\n", 3},
      {"alias in its own map", "a: &m {b: *m}\n", 1},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_THROW((void)parseFlatYaml(r.text), YAML::Exception);
    try {
      (void)parseScenario(r.text, "s");
      ADD_FAILURE() << "loaded";
    } catch (const ScenarioError& e) {
      EXPECT_EQ(e.line(), r.line) << e.what();
    }
  }

  // Each line multiplies the nodes by 16: the third is past a limit of
  // 1000, refused where it is.
  const std::string flood =
      "a: &a [x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n";
  // The root, three keys, a's 17 nodes, b's 273 and c's 1 + 16 x 273.
  EXPECT_EQ(parseFlatYaml(flood).nodes.size(), 1U + 3U + 17U + 273U + (1U + 16U * 273U));
  try {
    (void)parseFlatYaml(flood, 1000);
    ADD_FAILURE() << "a tree past the limit was built";
  } catch (const YAML::Exception& e) {
    EXPECT_EQ(e.mark.line, 2);
    EXPECT_NE(e.msg.find("1000 nodes"), std::string::npos) << e.msg;
  }
}

// An empty text is one null node, which the loader calls empty.
TEST(FlatYaml, EmptyTextIsANullNode) {
  for (const std::string text : {"", "# only a comment\n"}) {
    SCOPED_TRACE(text);
    const FlatYamlTree flat = parseFlatYaml(text);
    ASSERT_EQ(flat.nodes.size(), 1U);
    EXPECT_TRUE(TreeNode::root(flat.nodes).isNull());
    EXPECT_TRUE(YAML::Load(text).IsNull());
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
  const FlatYamlNode truncated[] = {{Kind::Map, "?", "", 1, 3}, {Kind::Scalar, "?", "a", 0, 1}};
  EXPECT_THROW((void)TreeNode::root(truncated), std::invalid_argument);
  const FlatYamlNode two[] = {{Kind::Scalar, "?", "a", 0, 1}, {Kind::Scalar, "?", "b", 0, 1}};
  EXPECT_THROW((void)TreeNode::root(two), std::invalid_argument);
  const FlatYamlNode wrongSize[] = {
      {Kind::Sequence, "?", "", 1, 2}, {Kind::Sequence, "?", "", 1, 1}, {Kind::Scalar, "?", "a", 0, 1}};
  EXPECT_THROW((void)TreeNode::root(wrongSize), std::invalid_argument);
  EXPECT_THROW((void)TreeNode::root({}), std::invalid_argument);
  const FlatYamlNode whole[] = {
      {Kind::Sequence, "?", "", 1, 3}, {Kind::Sequence, "?", "", 1, 2}, {Kind::Scalar, "?", "a", 0, 1}};
  EXPECT_EQ(TreeNode::root(whole)[0][0].scalar(), "a");

  // Aliases can nest lists far deeper than a text may: a list this deep is
  // checked (and loaded) without using the stack for each level.
  constexpr std::uint32_t kDepth = 200'000;
  std::vector<FlatYamlNode> deep;
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    deep.push_back({Kind::Sequence, "?", "", 1, kDepth + 1 - i});
  }
  deep.push_back({Kind::Scalar, "?", "a", 0, 1});
  EXPECT_TRUE(TreeNode::root(deep).isSequence());
  EXPECT_THROW((void)scenarioFromTree(deep, "s"), ScenarioError);
  deep.back().size = 2;
  EXPECT_THROW((void)TreeNode::root(deep), std::invalid_argument);
}

}  // namespace
}  // namespace tw::sim
