// A YAML tree as a flat list of its nodes in document order. Texts the
// program carries (the built-in scenario) are parsed once at build time and
// kept in this form: rebuilding the tree from it is some ten times cheaper
// than yaml-cpp's scanner, which was most of a short run's start-up.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace tw::sim {

struct FlatYamlNode {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Map };
  Kind kind = Kind::Null;
  std::string_view tag;   // "?" for a plain scalar, "!" for a quoted one
  std::string_view text;  // a scalar's value
  // A sequence's items, or a map's pairs (each a key, then its value); they
  // follow, each with everything below it.
  std::uint32_t children = 0;
};

// The nodes of `root`; their strings point into the tree, which must outlive
// them.
std::vector<FlatYamlNode> flattenYaml(const YAML::Node& root);

// The tree again (without source positions). Throws std::invalid_argument
// for a list that is not one whole tree.
YAML::Node unflattenYaml(std::span<const FlatYamlNode> nodes);

// The built-in scenario's tree, written from its YAML file at build time.
std::span<const FlatYamlNode> defaultScenarioTree();

// `nodes` as C++: a definition of the array `name` of FlatYamlNode.
void writeFlatYamlSource(std::span<const FlatYamlNode> nodes, std::string_view name, std::ostream& out);

}  // namespace tw::sim
