// Discrete-event scheduler: device models schedule what happens next; the
// cores advance time and fire what is due, in (time, order of scheduling).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_set>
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
  void cancel(EventId id);

  // Time of the earliest live event, if any.
  std::optional<Cycles> nextTime();
  // Moves time to `t`, firing every event due on the way at its own time.
  void advanceTo(Cycles t);
  void advanceBy(Cycles d) { advanceTo(now_ + d); }
  std::uint64_t fired() const { return fired_; }

 private:
  struct Entry {
    Cycles when;
    EventId id;
    Action action;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.id > b.id;
    }
  };
  void dropCancelled();

  Cycles now_ = 0;
  EventId nextId_ = 1;
  std::uint64_t fired_ = 0;
  std::priority_queue<Entry, std::vector<Entry>, Later> queue_;
  std::unordered_set<EventId> cancelled_;
};

}  // namespace tw::board
