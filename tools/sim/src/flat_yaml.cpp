#include "tw/sim/flat_yaml.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace tw::sim {

namespace {

using Kind = FlatYamlNode::Kind;

void flatten(const YAML::Node& n, std::vector<FlatYamlNode>& out) {
  const std::size_t at = out.size();
  FlatYamlNode f;
  f.tag = n.Tag();
  const YAML::Mark mark = n.Mark();
  f.line = mark.line;
  f.column = mark.column;
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      f.kind = Kind::Scalar;
      f.text = n.Scalar();
      out.push_back(f);
      break;
    case YAML::NodeType::Sequence:
      f.kind = Kind::Sequence;
      f.children = static_cast<std::uint32_t>(n.size());
      out.push_back(f);
      for (const YAML::Node& item : n) {
        flatten(item, out);
      }
      break;
    case YAML::NodeType::Map:
      f.kind = Kind::Map;
      f.children = static_cast<std::uint32_t>(n.size());
      out.push_back(f);
      for (const auto& kv : n) {
        flatten(kv.first, out);
        flatten(kv.second, out);
      }
      break;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out.push_back(f);
      break;
  }
  out[at].size = static_cast<std::uint32_t>(out.size() - at);
}

// The index past the subtree at `at`, each node's size checked against its
// children; throws where the list is not a tree.
std::size_t checkTree(std::span<const FlatYamlNode> nodes, std::size_t at) {
  if (at >= nodes.size()) {
    throw std::invalid_argument("flat YAML list ends inside a node");
  }
  const FlatYamlNode& f = nodes[at];
  std::size_t next = at + 1;
  const std::size_t children =
      f.kind == Kind::Map ? std::size_t{2} * f.children : (f.kind == Kind::Sequence ? f.children : 0);
  for (std::size_t i = 0; i < children; ++i) {
    next = checkTree(nodes, next);
  }
  if (f.size != next - at) {
    throw std::invalid_argument("flat YAML node's size is not that of its children");
  }
  return next;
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

std::vector<FlatYamlNode> flattenYaml(const YAML::Node& root) {
  std::vector<FlatYamlNode> out;
  flatten(root, out);
  return out;
}

TreeNode TreeNode::root(std::span<const FlatYamlNode> nodes) {
  if (checkTree(nodes, 0) != nodes.size()) {
    throw std::invalid_argument("flat YAML list holds more than one tree");
  }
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
