// The run as JSON Lines: one object per event, for scripts and tests.
#pragma once

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <string_view>

#include "tw/sim/runner.h"

namespace tw::sim {

// Every line has "t" (simulated seconds), "cycle" (bus cycles) and "type";
// the other fields depend on the type (docs/events.schema.json has them
// all, docs/events.md a table):
//   frame        bytes, kind (read, write, malformed), reg (reads and writes),
//                value (writes)
//   answer       bytes, ack, frame (the bytes of the frame it answers, or null)
//   packet, unsolicited   bytes
//   led          on (true or false)
//   cmd_pin, cmdresp      level (0 or 1)
//   edge         nothing more
//   host         byte
//   line_error   text
//   halt         kind (hang, breakpoint, fault), what, code
//   violation    what, bytes
//   expect       name, ok, wanted, got, implicit (when the check is always made)
class EventLog final : public RunObserver {
 public:
  explicit EventLog(std::ostream& out);
  ~EventLog() override;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  void onEvent(const board::Event& e) override;
  void onExpect(const ExpectResult& r, Cycles t) override;

 private:
  // `{"t":` and the time and cycle fields of the latest time written.
  std::string_view timeFields(Cycles t);

  std::ostream& out_;
  fmt::memory_buffer line_;  // the line being written, its storage reused
  // The latest frame while it waits for its answer.
  board::Bytes unanswered_;
  bool awaitingAnswer_ = false;
  // Room for the seconds (at most 24 characters), the field names and a
  // 64-bit count.
  static constexpr std::size_t kTimeDigits = 32;
  std::array<char, kTimeDigits + 40> time_{};
  std::size_t timeSize_ = 0;
  Cycles timeCycles_ = 0;
  bool timeValid_ = false;
};

}  // namespace tw::sim
