// The whole board as a value: every model's state, the scheduler's queue,
// the random streams, the event log's position and the state of the core
// that runs the firmware. Taken and restored by the board (Board::snapshot,
// Board::restore); what a core keeps is its own (CoreState).
#pragma once

#include <cstdint>
#include <memory>

#include "tw/board/time.h"

namespace tw::board {

// What a core holds of a run under way: registers, memory, its figures.
class CoreState {
 public:
  virtual ~CoreState() = default;
};

class Board;

class BoardSnapshot {
 public:
  BoardSnapshot();
  ~BoardSnapshot();
  BoardSnapshot(BoardSnapshot&&) noexcept;
  BoardSnapshot& operator=(BoardSnapshot&&) noexcept;
  BoardSnapshot(const BoardSnapshot&) = delete;
  BoardSnapshot& operator=(const BoardSnapshot&) = delete;

  // Nothing taken into it yet.
  bool empty() const;
  // The board's time when it was taken.
  Cycles time() const;
  // Events the board had emitted by then: where an event log that holds
  // every event of the run is cut back to on restore.
  std::uint64_t events() const;

 private:
  friend class Board;
  struct Data;
  std::unique_ptr<Data> data_;
};

}  // namespace tw::board
