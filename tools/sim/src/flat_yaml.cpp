#include "tw/sim/flat_yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::sim {

namespace {

using Kind = FlatYamlNode::Kind;

// Builds the list from the parser's events: yaml-cpp's own nodes (shared
// memory merged at every insertion) cost more than parsing, and a tree is
// only ever read here.
class Builder final : public YAML::EventHandler {
 public:
  Builder(FlatYamlTree& tree, std::size_t maxNodes) : tree_(tree), maxNodes_(maxNodes) {}

  void OnDocumentStart(const YAML::Mark& /*mark*/) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    close(open(Kind::Null, mark, "", anchor), anchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    const std::size_t at = open(Kind::Scalar, mark, tag, anchor);
    tree_.nodes[at].text = keep(value);
    close(at, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value /*style*/) override {
    containers_.push_back(Open{open(Kind::Sequence, mark, tag, anchor), anchor});
  }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value /*style*/) override {
    containers_.push_back(Open{open(Kind::Map, mark, tag, anchor), anchor});
  }
  void OnSequenceEnd() override { closeContainer(); }
  void OnMapEnd() override { closeContainer(); }

  // An alias stands for a copy of what its anchor named, as yaml-cpp's own
  // tree shares that node (its place included).
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end() || !it->second.done) {
      // yaml-cpp would build a node that holds itself, and reading it would
      // never end.
      throw YAML::ParserException(mark, "an alias inside the list or mapping its anchor names");
    }
    const std::size_t first = it->second.at;
    const std::size_t size = tree_.nodes[first].size;
    room(size, mark);
    tree_.nodes.reserve(tree_.nodes.size() + size);
    for (std::size_t i = first; i < first + size; ++i) {
      const FlatYamlNode n = tree_.nodes[i];
      tree_.nodes.push_back(n);
    }
    counted();
  }

 private:
  struct Anchor {
    std::size_t at;
    bool done;
  };
  struct Open {
    std::size_t at;
    YAML::anchor_t anchor;
  };

  std::size_t open(Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    room(1, mark);
    FlatYamlNode f;
    f.kind = kind;
    f.tag = keep(tag);
    f.line = mark.line;
    f.column = mark.column;
    const std::size_t at = tree_.nodes.size();
    tree_.nodes.push_back(f);
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = Anchor{at, false};
    }
    return at;
  }
  void close(std::size_t at, YAML::anchor_t anchor) {
    tree_.nodes[at].size = static_cast<std::uint32_t>(tree_.nodes.size() - at);
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor].done = true;
    }
    counted();
  }
  void closeContainer() {
    const Open c = containers_.back();
    containers_.pop_back();
    FlatYamlNode& f = tree_.nodes[c.at];
    if (f.kind == Kind::Map) {
      f.children /= 2;  // counted by node: a key, then its value
    }
    close(c.at, c.anchor);
  }
  // A whole node is done: one more child of the container it is in.
  void counted() {
    if (!containers_.empty()) {
      ++tree_.nodes[containers_.back().at].children;
    }
  }
  void room(std::size_t more, const YAML::Mark& mark) const {
    if (tree_.nodes.size() + more > maxNodes_) {
      throw YAML::ParserException(
          mark, "the tree grows past " + std::to_string(maxNodes_) + " nodes (aliases of aliases?)");
    }
  }
  std::string_view keep(const std::string& s) {
    // Most tags are one of these: no copy for them.
    for (const std::string_view common : {"?", "!", ""}) {
      if (s == common) {
        return common;
      }
    }
    return tree_.strings.emplace_back(s);
  }

  FlatYamlTree& tree_;
  std::size_t maxNodes_;
  std::vector<Open> containers_;  // innermost last
  std::map<YAML::anchor_t, Anchor> anchors_;
};

// Each node's size checked against its children; throws where the list is
// not one tree. Without recursion: aliases can nest a tree far deeper than
// the parser lets a text nest.
void checkTree(std::span<const FlatYamlNode> nodes) {
  struct Open {
    std::size_t at;
    std::size_t left;  // children still to come
  };
  std::vector<Open> open;
  std::size_t next = 0;
  do {
    if (next >= nodes.size()) {
      throw std::invalid_argument("flat YAML list ends inside a node");
    }
    const FlatYamlNode& f = nodes[next];
    open.push_back(Open{next, f.kind == Kind::Map        ? std::size_t{2} * f.children
                              : f.kind == Kind::Sequence ? std::size_t{f.children}
                                                         : 0});
    ++next;
    while (!open.empty() && open.back().left == 0) {
      if (nodes[open.back().at].size != next - open.back().at) {
        throw std::invalid_argument("flat YAML node's size is not that of its children");
      }
      open.pop_back();
      if (!open.empty()) {
        --open.back().left;
      }
    }
  } while (!open.empty());
  if (next != nodes.size()) {
    throw std::invalid_argument("flat YAML list holds more than one tree");
  }
}

// As a string_view of its own length: scalars may hold NUL.
void writeString(std::string_view s, std::ostream& out) {
  static constexpr char kOctal[] = "01234567";
  out << "std::string_view(\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (u >= 0x20 && u < 0x7F) {
      out << c;
    } else {
      out << '\\' << kOctal[u >> 6] << kOctal[(u >> 3) & 7U] << kOctal[u & 7U];
    }
  }
  out << "\", " << s.size() << ")";
}

}  // namespace

FlatYamlTree parseFlatYaml(std::string_view text, std::size_t maxNodes) {
  FlatYamlTree tree;
  std::istringstream in{std::string(text)};
  YAML::Parser parser(in);
  Builder builder(tree, maxNodes);
  if (!parser.HandleNextDocument(builder)) {
    tree.nodes.push_back(FlatYamlNode{});  // an empty text: null, as yaml-cpp reads it
  }
  return tree;
}

TreeNode TreeNode::root(std::span<const FlatYamlNode> nodes) {
  checkTree(nodes);
  return TreeNode(nodes.data());
}

TreeNode TreeNode::operator[](std::size_t i) const {
  auto it = items().begin();
  for (; i > 0; --i) {
    ++it;
  }
  return *it;
}

void writeFlatYamlSource(std::span<const FlatYamlNode> nodes, std::string_view name, std::ostream& out) {
  static constexpr const char* kKinds[] = {"Null", "Scalar", "Sequence", "Map"};
  out << "const tw::sim::FlatYamlNode " << name << "[] = {\n";
  for (const FlatYamlNode& f : nodes) {
    out << "    {tw::sim::FlatYamlNode::Kind::" << kKinds[static_cast<int>(f.kind)] << ", ";
    writeString(f.tag, out);
    out << ", ";
    writeString(f.text, out);
    out << ", " << f.children << ", " << f.size << ", " << f.line << ", " << f.column << "},\n";
  }
  out << "};\n";
}

}  // namespace tw::sim
