// What the emulated CPU tells a listener of the image's steps as they happen:
// its device accesses, its entries into the delay loop, and exceptions taken
// and returned from, each at the board's time. The host build's cycle table
// is measured through it (cycle_table.h).
#pragma once

#include <cstdint>

#include "tw/board/time.h"

namespace tw::board {

class EmuTrace {
 public:
  virtual ~EmuTrace() = default;
  // A read (with the value it gave) or a write of a device register at
  // nesting depth `depth` (0: thread mode, n: the n-th active exception).
  // The block that makes it has been charged, as the access sees the time.
  virtual void access(std::uint32_t addr, unsigned width, bool write, std::uint32_t value, Cycles now,
                      unsigned depth) = 0;
  // The delay loop entered from the code before it with `passes` to run,
  // before its first pass is charged. A loop resumed after an exception is
  // not a new one.
  virtual void delay(std::uint32_t passes, Cycles now, unsigned depth) = 0;
  // Exception `exception` taken at `depth` (the level it pre-empts), before
  // its entry is charged; and the return to `depth`, once its return is
  // charged.
  virtual void entry(unsigned exception, Cycles now, unsigned depth) = 0;
  virtual void exit(Cycles now, unsigned depth) = 0;
};

}  // namespace tw::board
