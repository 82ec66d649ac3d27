// Discrete-event scheduler: device models schedule what happens next; the
// cores advance time and fire what is due, in (time, order of scheduling).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tw/board/time.h"

namespace tw::board {

class Scheduler {
 public:
  using EventId = std::uint64_t;
  using Action = std::function<void()>;

  Cycles now() const { return now_; }

  // Schedules `action` at absolute time `when` (never before now).
  EventId at(Cycles when, Action action);
  EventId after(Cycles delay, Action action) { return at(now_ + delay, std::move(action)); }
  // Cancelling an event that has fired or was cancelled already is harmless.
  void cancel(EventId id);

  // Time of the earliest live event, if any.
  std::optional<Cycles> nextTime();
  // Moves time to `t`, firing every event due on the way at its own time.
  void advanceTo(Cycles t);
  void advanceBy(Cycles d) { advanceTo(now_ + d); }
  std::uint64_t fired() const { return fired_; }

 private:
  // The heap holds small keys; actions live in reusable slots, so that
  // cancelling is a flag and firing moves no std::function around.
  struct Key {
    Cycles when;
    EventId id;
    std::uint32_t slot;
  };
  struct Slot {
    Action action;
    EventId id = 0;  // 0: free or cancelled
  };
  static bool later(const Key& a, const Key& b) { return a.when != b.when ? a.when > b.when : a.id > b.id; }
  void dropDead();
  void pop();

  Cycles now_ = 0;
  EventId nextId_ = 1;
  std::uint64_t fired_ = 0;
  std::vector<Key> heap_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
};

}  // namespace tw::board
