// The run as a person reads it: one line per thing that happened, with its
// simulated time.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tw/sim/labels.h"
#include "tw/sim/runner.h"
#include "tw/sim/stats.h"

namespace tw::sim {

class Timeline final : public RunObserver {
 public:
  explicit Timeline(std::ostream& out) : out_(out) {}
  void onStart(board::Board& board) override { module_ = &board.module(); }
  void onEvent(const board::Event& e) override;
  void onEnd(Cycles end) override;

 private:
  enum class Kind : std::uint8_t { Frame, Host, Edge, Other };
  // A line waits here until what it reports is complete (a frame until its
  // answer, a pulse until the LED goes off), so lines come out in time order.
  struct Entry {
    Cycles t = 0;
    Kind kind = Kind::Other;
    std::string text;
    bool done = false;
    bool skip = false;  // a placeholder that came to nothing
    std::uint64_t repeats = 1;
    Cycles lastT = 0;
  };
  struct OpenFrame {
    Entry* entry = nullptr;
    board::ev::Frame frame;
  };

  Entry& add(Cycles t, Kind kind, std::string text, bool done);
  void finishFrame(const std::vector<std::uint8_t>* answer, const char* missing);
  void settleConfigMark();
  void flush();
  void emit(Entry e);
  void print(const Entry& e);

  std::ostream& out_;
  std::list<Entry> pending_;   // in time order
  std::optional<Entry> held_;  // the last complete line, which a repeat may still join
  OpenFrame frame_;
  Entry* led_ = nullptr;
  Recorder progress_;
  // Placeholder at the answer to an attempt at the last configuration pair:
  // whether it ended the configuration shows only at the next frame.
  Entry* configMark_ = nullptr;
  // What the module did, where the timeline watches a run.
  const board::RadioModule* module_ = nullptr;
};

}  // namespace tw::sim
