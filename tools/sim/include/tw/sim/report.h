// The run as one self-contained HTML page: a lane per pin and serial line,
// the transactions, packets and LED pulses above them, halts, violations and
// failed expectations where they happened, zoomable from the whole run down
// to single bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/board/signals.h"
#include "tw/sim/expectations.h"
#include "tw/sim/runner.h"

namespace tw::sim {

// The page around the run's data (report_page.html, compiled in).
std::string_view reportPageTemplate();

class Report final : public RunObserver, public board::SignalObserver {
 public:
  // The most a page holds of pin changes, characters, transactions, packets,
  // pulses and marks together: about four hours of the busiest run the
  // receive cycle allows, some 15 MB of page, which a browser still opens in
  // seconds. Beyond it the chart and the list end; the verdicts and the
  // summary still cover the whole run.
  static constexpr std::size_t kMaxItems = 1'000'000;

  explicit Report(std::size_t maxItems = kMaxItems);

  void onStart(board::Board& board) override;
  void onEvent(const board::Event& e) override;
  void onEnd(Cycles end) override;
  void onExpect(const ExpectResult& r, Cycles t) override;
  void onPin(board::PinId pin, bool level, Cycles t) override;
  void onSerialChar(board::PinId line, const board::SerialChar& c) override;

  // A stop signal cut the run short: the page says so, with `why`, in place
  // of a verdict.
  void markInterrupted(std::string why) { interrupted_ = std::move(why); }

  // The page, with `title` and the summary as the command printed it.
  void write(std::ostream& out, const std::string& title, const std::string& summary) const;

  // Where the page ends when the run held more than it takes; empty when it
  // holds the whole run.
  std::optional<Cycles> cut() const { return cut_; }
  std::size_t maxItems() const { return maxItems_; }

 private:
  struct Char {
    Cycles start = 0;
    Cycles end = 0;
    std::uint8_t value = 0;
    bool error = false;
  };
  // A stretch of time with a label: a transaction, a packet, a pulse; `at`
  // is the instant the timeline gives it (a frame's when the module had it
  // whole, a packet's when it was delivered).
  struct Span {
    Cycles start = 0;
    Cycles end = 0;
    Cycles at = 0;
    std::string label;
    std::string detail;
    std::uint8_t style = 0;  // see the page: 0 ok, 1 refused, 2 unanswered
  };
  struct Mark {
    Cycles t = 0;
    std::uint8_t kind =
        0;  // see the page: halt, violation, failed expectation, line error, edge, unasked bytes
    std::string text;
  };
  struct OpenFrame {
    bool open = false;
    board::ev::Frame frame;
    Cycles end = 0;
  };

  static constexpr std::size_t kPins = 4;   // Cmd_pin, CmdResp, ACKLed, ExIsr
  static constexpr std::size_t kLines = 3;  // Tx_1, Rx_1, Pc_Tx
  static std::optional<std::size_t> pinIndex(board::PinId id);
  static std::optional<std::size_t> lineIndex(board::PinId id);
  // Where the `count` characters that ended at `end` on `line` began.
  Cycles startOf(std::size_t line, Cycles end, std::size_t count) const;
  void closeFrame(const std::vector<std::uint8_t>* answer, Cycles t);
  // Whether one more item at `t` fits; the first that does not ends the page.
  bool room(Cycles t);
  void writeData(std::ostream& out, const std::string& title) const;

  std::array<bool, kPins> initial_{};
  std::array<std::vector<Cycles>, kPins> toggles_;
  std::array<std::vector<Char>, kLines> chars_;
  std::vector<Span> transactions_;
  std::vector<Span> packets_;
  std::vector<Span> pulses_;
  std::vector<Mark> marks_;
  std::vector<ExpectResult> results_;
  OpenFrame frame_;
  std::optional<Cycles> ledOn_;
  Cycles end_ = 0;
  Cycles runEnd_ = 0;
  std::size_t maxItems_;
  std::size_t items_ = 0;
  std::optional<Cycles> cut_;
  std::string interrupted_;
};

}  // namespace tw::sim
