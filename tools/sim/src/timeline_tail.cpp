/*
 * Keeps the last lines of a timeline in memory. Events go to a Timeline that writes to stream_,
 * whose buffer cuts the text into lines and drops the oldest beyond keep_. The Timeline holds back
 * its newest line until onEnd, so last gives the complete tail only after that.
 */
#include "tw/sim/timeline_tail.h"

#include <algorithm>

namespace tw::sim {

TimelineTail::TimelineTail(std::size_t keep)
    : lines_(keep), stream_(&lines_), timeline_(std::make_unique<Timeline>(stream_)) {}

void TimelineTail::onStart(board::Board& /*board*/) {
  // A run from power-up again starts a timeline of its own.
  lines_.lines.clear();
  timeline_ = std::make_unique<Timeline>(stream_);
}

void TimelineTail::onEvent(const board::Event& e) { timeline_->onEvent(e); }

void TimelineTail::onEnd(Cycles end) { timeline_->onEnd(end); }

std::string TimelineTail::last(std::size_t n) const {
  // The min keeps the subtraction from wrapping when n exceeds the lines kept; all of them are
  // returned then.
  const std::size_t from = lines_.lines.size() - std::min(n, lines_.lines.size());
  std::string out;
  for (std::size_t i = from; i < lines_.lines.size(); ++i) {
    out += lines_.lines[i];
    out += '\n';
  }
  return out;
}

void TimelineTail::Lines::put(char c) {
  if (c != '\n') {
    partial_ += c;
    return;
  }
  lines.push_back(std::move(partial_));
  // A moved-from string has an unspecified value, so it is cleared before the next line.
  partial_.clear();
  if (lines.size() > keep_) {
    lines.pop_front();
  }
}

TimelineTail::Lines::int_type TimelineTail::Lines::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    put(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

std::streamsize TimelineTail::Lines::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) {
    put(s[i]);
  }
  return n;
}

}  // namespace tw::sim
