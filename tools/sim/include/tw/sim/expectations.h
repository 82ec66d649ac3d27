// Checks a scenario's expectations against what the run showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tw/sim/scenario.h"
#include "tw/sim/stats.h"

namespace tw::sim {

// One register of module_registers: the value wanted and the one the
// module held at the end.
struct RegisterCheck {
  std::uint8_t reg = 0;
  std::uint8_t wanted = 0;
  std::uint8_t got = 0;
  friend bool operator==(const RegisterCheck&, const RegisterCheck&) = default;
};

struct ExpectResult {
  std::string name;    // the scenario's key, e.g. "led_pulses"
  std::string wanted;  // what was expected, e.g. "4" or "by 3 s"
  std::string got;     // what the run showed
  bool ok = false;
  // Checked although the scenario does not ask: a run that halts or breaks
  // a contract fails unless the scenario expects just that.
  bool implicit = false;
  // module_registers: each register, for the event log.
  std::vector<RegisterCheck> registers{};
};

ExpectResult evaluate(const Expectation& e, const RunStats& stats);
// The scenario's expectations in their order, then the implicit checks: no
// halt (unless the scenario says `halt` or `no_halt`), no violation (unless
// it says `violations`), no stray access (unless it says `stray_accesses`;
// listed only when it fails).
std::vector<ExpectResult> evaluateAll(const std::vector<Expectation>& expect, const RunStats& stats);

}  // namespace tw::sim
