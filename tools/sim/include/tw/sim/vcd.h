// Every pin of the board as a value change dump, the serial lines bit by bit.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <queue>
#include <string>
#include <vector>

#include "tw/board/signals.h"
#include "tw/sim/runner.h"

namespace tw::sim {

// Bus cycles to the dump's 1 ns timescale, rounded to the nearest ns.
constexpr std::uint64_t cyclesToNs(Cycles t) { return (t * 125 + 1) / 3; }

class VcdWriter final : public RunObserver, public board::SignalObserver {
 public:
  // `comment` goes into the header (the scenario's name and seed).
  VcdWriter(std::ostream& out, std::string comment);

  void onStart(board::Board& board) override;
  void onEnd(Cycles end) override;

  void onPin(board::PinId pin, bool level, Cycles t) override;
  void onSerialStart(board::PinId line, Cycles start) override;
  void onSerialChar(board::PinId line, const board::SerialChar& c) override;

  // Writes the header with these initial levels; onStart does it from the
  // board's pins.
  void begin(const std::array<bool, std::size(board::kAllPins)>& initial);
  // Writes every change up to `end` and a closing timestamp.
  void finish(Cycles end);

 private:
  struct Change {
    Cycles t;
    std::uint64_t seq;
    std::uint8_t wire;
    bool level;
  };
  struct Later {
    bool operator()(const Change& a, const Change& b) const { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }
  };

  void push(Cycles t, board::PinId pin, bool level);
  // Writes what nothing still to come can precede.
  void writeSettled();
  void writeBefore(std::uint64_t horizonNs);

  std::ostream& out_;
  std::string comment_;
  bool begun_ = false;
  bool finished_ = false;
  std::array<bool, std::size(board::kAllPins)> level_{};
  // Characters are announced at their end, so changes wait here while a
  // character that began before them is still on its way.
  std::priority_queue<Change, std::vector<Change>, Later> queue_;
  // Starts of the characters begun and not yet arrived, by line: the next
  // one may begin as the last one ends, before that one is announced.
  std::array<std::vector<Cycles>, std::size(board::kAllPins)> open_{};
  std::uint64_t seq_ = 0;
  Cycles latest_ = 0;
  Cycles written_ = 0;
  bool anyWritten_ = false;
  std::uint64_t lastNs_ = 0;
};

}  // namespace tw::sim
