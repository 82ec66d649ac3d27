// The host's console for a test image's semihosting output: the text goes
// to the stream a person reads, a line at a time and made safe to print, so
// that a character sent byte by byte arrives whole and an escape sequence
// from the image never reaches the terminal.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "tw/sim/runner.h"

namespace tw::sim {

class ConsoleLines final : public RunObserver {
 public:
  explicit ConsoleLines(std::ostream& out) : out_(out) {}
  void onStart(board::Board& board) override;
  // What is left of a last line without its end, ended.
  void onEnd(Cycles end) override;
  void write(std::string_view text);

 private:
  std::ostream& out_;
  std::string pending_;
};

}  // namespace tw::sim
