/*
 * Passes the board's console text on to out_ in whole lines: onStart hooks the board, write holds
 * back an unfinished line, and onEnd closes it with a newline.
 */
#include "tw/sim/console.h"

#include "tw/sim/text.h"

namespace tw::sim {

void ConsoleLines::onStart(board::Board& board) {
  board.setConsole([this](std::string_view text) { write(text); });
}

void ConsoleLines::write(std::string_view text) {
  pending_ += text;
  // With "ab\ncd" pending, "ab\n" is written and "cd" waits for the next call.
  const std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) {
    return;
  }
  writeClean(out_, std::string_view(pending_).substr(0, end + 1));
  pending_.erase(0, end + 1);
}

void ConsoleLines::onEnd(Cycles /*end*/) {
  if (!pending_.empty()) {
    writeClean(out_, pending_ + '\n');
    pending_.clear();
  }
}

}  // namespace tw::sim
