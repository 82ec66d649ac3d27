// Race hunting on the image: a run records which memory each interrupt
// handler touches and which thread-mode instructions touch the same memory
// while that handler could pre-empt them; then, for every such instruction
// and handler, a fork of the run from a snapshot just before the
// instruction makes the handler's interrupt happen right there, with a cause
// the board can produce, runs on to a checkpoint and checks what must hold
// whatever the interleaving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/board/emu_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/scenario.h"

namespace tw::sim {

struct ExploreOptions {
  std::optional<Cycles> duration;  // instead of the scenario's
  // Thread-mode instructions are tried only inside [from, to].
  Cycles from = 0;
  std::optional<Cycles> to;
  unsigned jobs = 1;
  // How long a fork runs on after the injection at most.
  Cycles forkTime = board::ms(300);
  // Only this pair, by its number in the run's list.
  std::optional<std::size_t> onlyPair;
};

// One thread-mode instruction and one handler that shares memory with it.
struct ExplorePair {
  std::size_t number = 0;  // in the order of (instruction, handler)
  std::uint32_t pc = 0;
  unsigned exception = 0;  // 16 + irq
  std::string handler;     // its symbol
  std::string cause;       // what makes its interrupt happen
  std::string where;       // "Rxt (firmware/app/Rx.cpp:42)"
  std::string file;
  int line = 0;
  // What the instruction touches that the handler touches too.
  std::string shared;
};

struct ExplorePairResult {
  ExplorePair pair;
  // The fork ran: the instruction ran at a moment the cause could occur.
  bool forked = false;
  Cycles at = 0;  // when
  // What broke; empty when everything held.
  std::vector<std::string> broke;
  bool failed() const { return !broke.empty(); }
};

struct ExploreResult {
  std::vector<ExplorePairResult> pairs;  // in their order
  std::size_t forks = 0;
  std::size_t instructions = 0;  // thread-mode instructions that share memory with a handler
  double recordSeconds = 0;
  double forkSeconds = 0;    // the workers' runs, wall
  double inForkSeconds = 0;  // inside forks, summed over the workers: one worker's cost per fork
  unsigned workers = 1;
  std::size_t failures() const;
};

// Throws std::exception when the run cannot start.
ExploreResult explore(const Scenario& s, const board::ImageFile& image, const board::EmuOptions& emuOptions,
                      const ExploreOptions& options);

}  // namespace tw::sim
