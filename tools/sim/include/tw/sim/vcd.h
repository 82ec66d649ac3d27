// Every pin of the board as a value change dump, the serial lines bit by bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "tw/board/signals.h"
#include "tw/sim/runner.h"

namespace tw::sim {

// Bus cycles to the dump's 1 ns timescale, rounded to the nearest ns.
constexpr std::uint64_t cyclesToNs(Cycles t) { return (t * 125 + 1) / 3; }
// ... and to a timescale of `ns` nanoseconds (1, 10, 100 or 1000), rounded.
constexpr std::uint64_t cyclesToTicks(Cycles t, unsigned ns) {
  return ns == 1 ? cyclesToNs(t) : (t * 250 + 3 * std::uint64_t{ns}) / (6 * std::uint64_t{ns});
}
// The timescale `text` names (1ns, 10ns, 100ns or 1us) in nanoseconds; empty
// for any other.
std::optional<unsigned> parseTimescale(std::string_view text);

// The interrupts the board wires, each with a request and an active wire
// when interrupts are dumped.
inline constexpr unsigned kVcdIrqs[] = {0, 1, 12};

class VcdWriter final : public RunObserver, public board::SignalObserver {
 public:
  // `comment` goes into the header (the scenario's name and seed). Times
  // are written in units of `tickNs` nanoseconds; with `irqs` each wired
  // interrupt's request line and handler-active state are dumped too.
  VcdWriter(std::ostream& out, const std::string& comment, unsigned tickNs = 1, bool irqs = false);

  void onStart(board::Board& board) override;
  void onEnd(Cycles end) override;

  void onPin(board::PinId pin, bool level, Cycles t) override;
  void onSerialStart(board::PinId line, Cycles start) override;
  void onSerialChar(board::PinId line, const board::SerialChar& c) override;

  // Writes the header with these initial levels of the pins (interrupt
  // wires start low); onStart does it from the board's pins.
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

  static constexpr std::size_t kPinWires = std::size(board::kAllPins);
  static constexpr std::size_t kMaxWires = kPinWires + 2 * std::size(kVcdIrqs);

  void push(Cycles t, std::size_t wire, bool level);
  void irqsChanged(Cycles t, std::uint32_t requested, std::uint32_t active);
  // Writes what nothing still to come can precede.
  void writeSettled();
  void writeBefore(std::uint64_t horizonNs);

  std::ostream& out_;
  std::string comment_;
  unsigned tickNs_;
  bool irqs_;
  std::size_t wires_;
  bool begun_ = false;
  bool finished_ = false;
  std::array<bool, kMaxWires> level_{};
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
