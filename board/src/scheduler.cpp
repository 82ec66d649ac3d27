#include "tw/board/scheduler.h"

#include <algorithm>

namespace tw::board {

Scheduler::EventId Scheduler::at(Cycles when, Action action) {
  if (when < now_) {
    when = now_;
  }
  const EventId id = nextId_++;
  std::uint32_t slot = 0;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot].action = std::move(action);
  slots_[slot].id = id;
  heap_.push_back(Key{when, id, slot});
  std::push_heap(heap_.begin(), heap_.end(), later);
  return id;
}

void Scheduler::cancel(EventId id) {
  // Ids grow, so only a live event's slot can still carry this id.
  for (const Key& k : heap_) {
    if (k.id == id) {
      Slot& s = slots_[k.slot];
      if (s.id == id) {
        s.id = 0;
        s.action = nullptr;
      }
      return;
    }
  }
}

void Scheduler::pop() {
  const std::uint32_t slot = heap_.front().slot;
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
  freeSlots_.push_back(slot);
}

void Scheduler::dropDead() {
  while (!heap_.empty() && slots_[heap_.front().slot].id != heap_.front().id) {
    pop();
  }
}

std::optional<Cycles> Scheduler::nextTime() {
  dropDead();
  if (heap_.empty()) {
    return std::nullopt;
  }
  return heap_.front().when;
}

void Scheduler::advanceTo(Cycles t) {
  for (;;) {
    dropDead();
    if (heap_.empty() || heap_.front().when > t) {
      break;
    }
    const Key k = heap_.front();
    Action action = std::move(slots_[k.slot].action);
    slots_[k.slot].id = 0;
    pop();
    now_ = k.when;
    ++fired_;
    action();
  }
  if (t > now_) {
    now_ = t;
  }
}

}  // namespace tw::board
