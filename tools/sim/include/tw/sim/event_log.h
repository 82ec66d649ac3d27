// The run as JSON Lines: one object per event, for scripts and tests.
#pragma once

#include <ostream>

#include "tw/sim/runner.h"

namespace tw::sim {

// Every line has "t" (simulated seconds), "cycle" (bus cycles) and "type";
// the other fields depend on the type:
//   frame        bytes, kind (read, write, malformed), reg and value when decoded
//   answer, packet, unsolicited   bytes
//   led          on (true or false)
//   cmd_pin, cmdresp              level (0 or 1)
//   edge         nothing more
//   host         byte
//   line_error   text
//   halt         kind (hang, breakpoint, fault), what, code
//   expect       name, ok, wanted, got
class EventLog final : public RunObserver {
 public:
  explicit EventLog(std::ostream& out) : out_(out) {}
  void onEvent(const board::Event& e) override;
  void onExpect(const ExpectResult& r, Cycles t) override;

 private:
  std::ostream& out_;
};

}  // namespace tw::sim
