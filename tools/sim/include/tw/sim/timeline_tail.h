// The timeline's latest lines, kept for a debugger that asks what happened
// last (`monitor events`).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "tw/sim/runner.h"
#include "tw/sim/timeline.h"

namespace tw::sim {

class TimelineTail final : public RunObserver {
 public:
  explicit TimelineTail(std::size_t keep = 1000);
  void onStart(board::Board& board) override;
  void onEvent(const board::Event& e) override;
  void onEnd(Cycles end) override;
  // The last `n` complete lines, oldest first. A line the timeline still
  // holds back (a frame waiting for its answer) comes once it is complete.
  std::string last(std::size_t n) const;

 private:
  class Lines final : public std::streambuf {
   public:
    explicit Lines(std::size_t keep) : keep_(keep) {}
    std::deque<std::string> lines;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    void put(char c);
    std::size_t keep_;
    std::string partial_;
  };
  Lines lines_;
  std::ostream stream_;
  std::unique_ptr<Timeline> timeline_;
};

}  // namespace tw::sim
