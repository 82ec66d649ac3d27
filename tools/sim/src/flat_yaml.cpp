#include "tw/sim/flat_yaml.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace tw::sim {

namespace {

using Kind = FlatYamlNode::Kind;

void flatten(const YAML::Node& n, std::vector<FlatYamlNode>& out) {
  FlatYamlNode f;
  f.tag = n.Tag();
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      f.kind = Kind::Scalar;
      f.text = n.Scalar();
      out.push_back(f);
      return;
    case YAML::NodeType::Sequence:
      f.kind = Kind::Sequence;
      f.children = static_cast<std::uint32_t>(n.size());
      out.push_back(f);
      for (const YAML::Node& item : n) {
        flatten(item, out);
      }
      return;
    case YAML::NodeType::Map:
      f.kind = Kind::Map;
      f.children = static_cast<std::uint32_t>(n.size());
      out.push_back(f);
      for (const auto& kv : n) {
        flatten(kv.first, out);
        flatten(kv.second, out);
      }
      return;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out.push_back(f);
      return;
  }
}

YAML::NodeType::value type(Kind k) {
  switch (k) {
    case Kind::Sequence:
      return YAML::NodeType::Sequence;
    case Kind::Map:
      return YAML::NodeType::Map;
    case Kind::Scalar:
      return YAML::NodeType::Scalar;
    case Kind::Null:
      break;
  }
  return YAML::NodeType::Null;
}

class Builder {
 public:
  explicit Builder(std::span<const FlatYamlNode> nodes) : nodes_(nodes) {}

  YAML::Node build() {
    if (next_ >= nodes_.size()) {
      throw std::invalid_argument("flat YAML list ends inside a node");
    }
    const FlatYamlNode& f = nodes_[next_++];
    // Each node is made as what it is: assigning to a default node would
    // make and merge a second one.
    YAML::Node n = f.kind == Kind::Scalar ? YAML::Node(std::string(f.text)) : YAML::Node(type(f.kind));
    if (f.kind == Kind::Sequence) {
      for (std::uint32_t i = 0; i < f.children; ++i) {
        n.push_back(build());
      }
    } else if (f.kind == Kind::Map) {
      for (std::uint32_t i = 0; i < f.children; ++i) {
        const YAML::Node key = build();
        // Duplicate keys stay, as the parser keeps them, for the loader to
        // report.
        n.force_insert(key, build());
      }
    }
    n.SetTag(std::string(f.tag));
    return n;
  }

  bool done() const { return next_ == nodes_.size(); }

 private:
  std::span<const FlatYamlNode> nodes_;
  std::size_t next_ = 0;
};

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

YAML::Node unflattenYaml(std::span<const FlatYamlNode> nodes) {
  Builder b(nodes);
  YAML::Node root = b.build();
  if (!b.done()) {
    throw std::invalid_argument("flat YAML list holds more than one tree");
  }
  return root;
}

void writeFlatYamlSource(std::span<const FlatYamlNode> nodes, std::string_view name, std::ostream& out) {
  static constexpr const char* kKinds[] = {"Null", "Scalar", "Sequence", "Map"};
  out << "const tw::sim::FlatYamlNode " << name << "[] = {\n";
  for (const FlatYamlNode& f : nodes) {
    out << "    {tw::sim::FlatYamlNode::Kind::" << kKinds[static_cast<int>(f.kind)] << ", ";
    writeString(f.tag, out);
    out << ", ";
    writeString(f.text, out);
    out << ", " << f.children << "},\n";
  }
  out << "};\n";
}

}  // namespace tw::sim
