// The typed readers of a scenario's fields: a value of each kind a scenario
// writes (times, integers, bytes, numbers, ranges, percentages, registers,
// fault counts, lists), checked, with the file, line and column of what is
// wrong. The section loaders (scenario_loader.h) are built on them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/board/radio_module.h"
#include "tw/sim/flat_yaml.h"
#include "tw/sim/scenario.h"

namespace tw::sim::loading {

// What a node holds, for messages: a list, a mapping, nothing, or the scalar
// quoted back.
std::string describe(const TreeNode& n);

// One key of a mapping with its value; the key's node locates problems with
// a missing value.
struct Field {
  std::string name;
  TreeNode key;
  TreeNode value;
};

// Each reader fails with a ScenarioError at the place of what it cannot
// take; a value that is missing is located at its key.
class FieldReader {
 public:
  explicit FieldReader(std::string source) : source_(std::move(source)) {}

  // The file or name messages give.
  const std::string& source() const { return source_; }

  [[noreturn]] void fail(const TreeNode& at, const std::string& message) const;
  [[noreturn]] void fail(const Field& f, const std::string& message) const;

  // The keys of a mapping, checked against the allowed ones.
  std::vector<Field> fields(const TreeNode& map, const std::string& what,
                            const std::vector<std::string_view>& allowed) const;
  static const Field* find(const std::vector<Field>& fs, std::string_view name);
  const Field& require(const std::vector<Field>& fs, const TreeNode& map, std::string_view name,
                       const std::string& what) const;
  const TreeNode& scalar(const Field& f, const std::string& expected) const;

  Cycles time(const Field& f) const { return time(f.value, f.name, f.key); }
  Cycles time(const TreeNode& n, const std::string& name, const TreeNode& key) const;
  std::uint64_t integer(const TreeNode& n, const std::string& name, std::uint64_t lo, std::uint64_t hi,
                        const TreeNode& key) const;
  std::uint64_t integer(const Field& f, std::uint64_t lo, std::uint64_t hi) const;
  std::uint8_t byte(const TreeNode& n, const std::string& name, const TreeNode& key) const;
  double number(const Field& f, double lo, double hi) const;
  bool boolean(const Field& f) const;
  std::string text(const Field& f) const { return std::string(scalar(f, "text").scalar()); }
  std::vector<std::uint8_t> bytes(const Field& f) const;
  // ASCII text as bytes; YAML's "\x00" escapes reach control characters.
  std::vector<std::uint8_t> asciiBytes(const Field& f) const;
  // register: value pairs of the module's register map, each register once.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> moduleRegisters(const Field& f) const;
  // A count: a number or a range {min: N, max: M}.
  CountRange countRange(const Field& f) const;

  // A fault's `count`: a number of frames or deliveries, or `always`.
  unsigned faultCount(const Field& f) const;
  // A fault's `reg`: a register number or `any`.
  int faultReg(const Field& f) const;

  // A time the module takes: one time, or a range [min, max] drawn from
  // afresh each time.
  board::TimeRange timeRange(const Field& f) const;
  // A percentage such as 1.5% or -0.8%, as a fraction.
  double percent(const TreeNode& n, const std::string& name, const TreeNode& key, double limit) const;
  // The module's bit rate error: one percentage, or a range of two drawn
  // from once per run.
  board::RateError rateError(const Field& f) const;

  // A list whose items are mappings, handed one by one to `each`.
  void list(const Field& f, const std::function<void(const TreeNode&)>& each) const;
  // Times of a list must not go backwards.
  void inOrder(const TreeNode& atNode, Cycles at, std::optional<Cycles>& previous,
               const std::string& what) const;
  // `every` and `count` of an item that starts at `at`; `tail` is how long
  // each repetition lasts past its start. The last one has to end within
  // the supported range of simulated time.
  void repeat(const std::vector<Field>& fs, const TreeNode& map, const std::string& what, Cycles at,
              Cycles tail, Cycles& every, std::uint64_t& count) const;

 private:
  std::string source_;
};

}  // namespace tw::sim::loading
