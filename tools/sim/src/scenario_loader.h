// The section loaders of a scenario: the top level and each of its sections
// (board, module, faults, packets, edges, expect) read into a Scenario, and
// the expectations no run can meet together refused.
#pragma once

#include <string_view>
#include <vector>

#include "scenario_fields.h"
#include "tw/sim/scenario.h"

namespace tw::sim::loading {

// The keys of `expect`, in the order messages list them.
inline const std::vector<std::string_view> kExpectKeys{
    "led_pulses",       "packets",         "frames",        "reads",          "writes",
    "refusals",         "line_errors",     "violations",    "stray_accesses", "edges",
    "host_bytes",       "host_byte_count", "configured_by", "no_halt",        "halt",
    "led_pulse_length", "module_registers"};

class Loader : public FieldReader {
 public:
  using FieldReader::FieldReader;

  Scenario load(const TreeNode& root) const;

 private:
  void loadBoard(const Field& f, Scenario& s) const;
  void loadModule(const Field& f, board::ModuleConfig& m) const;
  void loadFaults(const Field& f, board::ModuleConfig& m) const;  // scenario_faults.cpp
  void loadPackets(const Field& f, Scenario& s) const;
  void loadEdges(const Field& f, Scenario& s) const;
  void loadExpect(const Field& f, Scenario& s) const;
  // scenario_contradictions.cpp
  void checkContradictions(const std::vector<Field>& top, const Scenario& s) const;
};

}  // namespace tw::sim::loading
