// A YAML tree as a flat list of its nodes in document order, the form the
// scenario loader reads. A file's text goes from yaml-cpp's parser straight
// into this list, without yaml-cpp's own nodes; texts the program carries
// (the built-in scenario) are parsed once at build time and kept in this
// form, so a run of the built-in scenario parses nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::sim {

struct FlatYamlNode {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Map };
  Kind kind = Kind::Null;
  std::string_view tag;   // "?" for a plain scalar, "!" for a quoted one
  std::string_view text;  // a scalar's value
  // A sequence's items, or a map's pairs (each a key, then its value); they
  // follow, each with everything below it.
  std::uint32_t children = 0;
  std::uint32_t size = 1;  // the nodes of this subtree, itself included
  // Where the node starts in its text, counted from 0 as yaml-cpp counts;
  // -1 where the parser gives no place.
  std::int32_t line = -1;
  std::int32_t column = -1;
};

// A parsed text's nodes and the strings they point into. Moves keep the
// strings where they are; a copy would not, so there is none.
struct FlatYamlTree {
  FlatYamlTree() = default;
  FlatYamlTree(const FlatYamlTree&) = delete;
  FlatYamlTree& operator=(const FlatYamlTree&) = delete;
  FlatYamlTree(FlatYamlTree&&) = default;
  FlatYamlTree& operator=(FlatYamlTree&&) = default;
  ~FlatYamlTree() = default;

  std::vector<FlatYamlNode> nodes;
  std::deque<std::string> strings;
};

// Four times the bytes of the largest scenario file, more nodes than any
// text of that size holds without aliases (each node but a missing value
// takes a byte at least): what aliases of aliases would expand to past this
// is refused, not built.
inline constexpr std::size_t kMaxFlatYamlNodes = std::size_t{4} << 20;

// The first document of `text` (a null node for none), as yaml-cpp reads
// it: an alias becomes a copy of the node its anchor names. Throws
// YAML::Exception for text that is not YAML, for an alias inside the node
// its anchor names, and past `maxNodes` nodes.
FlatYamlTree parseFlatYaml(std::string_view text, std::size_t maxNodes = kMaxFlatYamlNodes);

// The built-in scenario's tree, written from its YAML file at build time.
std::span<const FlatYamlNode> defaultScenarioTree();

// `nodes` as C++: a definition of the array `name` of FlatYamlNode.
void writeFlatYamlSource(std::span<const FlatYamlNode> nodes, std::string_view name, std::ostream& out);

// A node of a flat tree. Cheap to copy; it points into the list, which must
// outlive it. A default one is nothing (a key's missing value).
class TreeNode {
 public:
  using Kind = FlatYamlNode::Kind;

  // The root of `nodes`. Throws std::invalid_argument for a list that is not
  // one whole tree.
  static TreeNode root(std::span<const FlatYamlNode> nodes);

  TreeNode() = default;

  Kind kind() const { return n_ == nullptr ? Kind::Null : n_->kind; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isScalar() const { return kind() == Kind::Scalar; }
  bool isSequence() const { return kind() == Kind::Sequence; }
  bool isMap() const { return kind() == Kind::Map; }
  std::string_view scalar() const { return n_ == nullptr ? std::string_view() : n_->text; }
  std::string_view tag() const { return n_ == nullptr ? std::string_view() : n_->tag; }
  // A sequence's items or a map's pairs.
  std::size_t size() const { return n_ == nullptr ? 0 : n_->children; }
  int line() const { return n_ == nullptr ? -1 : n_->line; }
  int column() const { return n_ == nullptr ? -1 : n_->column; }

  // A sequence's items, and a map's pairs as (key, value), in order.
  template <bool kPairs>
  class Children {
   public:
    class iterator {
     public:
      iterator(const FlatYamlNode* at, std::size_t left) : at_(at), left_(left) {}
      auto operator*() const {
        if constexpr (kPairs) {
          return std::pair<TreeNode, TreeNode>{TreeNode(at_), TreeNode(at_ + at_->size)};
        } else {
          return TreeNode(at_);
        }
      }
      iterator& operator++() {
        at_ += at_->size;
        if constexpr (kPairs) {
          at_ += at_->size;
        }
        --left_;
        return *this;
      }
      bool operator!=(const iterator& other) const { return left_ != other.left_; }

     private:
      const FlatYamlNode* at_;
      std::size_t left_;
    };
    Children(const FlatYamlNode* first, std::size_t count) : first_(first), count_(count) {}
    iterator begin() const { return {first_, count_}; }
    iterator end() const { return {nullptr, 0}; }

   private:
    const FlatYamlNode* first_;
    std::size_t count_;
  };
  Children<false> items() const { return {first(Kind::Sequence), count(Kind::Sequence)}; }
  Children<true> pairs() const { return {first(Kind::Map), count(Kind::Map)}; }
  // The i-th item of a sequence (i < size()).
  TreeNode operator[](std::size_t i) const;

 private:
  explicit TreeNode(const FlatYamlNode* n) : n_(n) {}
  const FlatYamlNode* first(Kind k) const { return kind() == k ? n_ + 1 : nullptr; }
  std::size_t count(Kind k) const { return kind() == k ? n_->children : 0; }

  const FlatYamlNode* n_ = nullptr;
};

}  // namespace tw::sim
