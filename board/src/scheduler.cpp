/*
 * Runs timed events from a heap of keys, with their callbacks held in reusable slots. Scheduling
 * fills a slot and pushes a key; cancel only empties the slot, and dropDead discards the key once
 * it reaches the front. fireUntil moves the clock from event to event, so one that a callback adds
 * at or before t runs in the same call.
 */
#include "tw/board/scheduler.h"

#include <algorithm>
#include <stdexcept>

namespace tw::board {

Scheduler::EventId Scheduler::at(Cycles when, Action action) {
  return schedule(when, nextSeq_++, nullptr, nullptr, &action);
}

Scheduler::EventId Scheduler::schedule(Cycles when, std::uint64_t place, Callback fn, void* ctx,
                                       Action* action) {
  if (when < now_) {
    when = now_;
  }
  std::uint32_t slot = 0;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (slots_.size() > kSlotMask) {
      throw std::length_error("scheduler: too many events pending at once");
    }
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  // The place above the slot number tells successive users of a slot apart, so cancel ignores an
  // id whose slot has moved on.
  const EventId id = (place << kSlotBits) | slot;
  Slot& s = slots_[slot];
  s.fn = fn;
  s.ctx = ctx;
  if (action != nullptr) {
    s.action = std::move(*action);
  }
  s.id = id;
  heap_.push_back(Key{when, id});
  std::push_heap(heap_.begin(), heap_.end(), later);
  return id;
}

void Scheduler::cancel(EventId id) {
  if (id == 0) {
    return;
  }
  const std::uint32_t slot = slotOf(id);
  if (slot < slots_.size() && slots_[slot].id == id) {
    Slot& s = slots_[slot];
    // The slot is not freed here: its key is still in the heap, and pop releases both together.
    s.id = 0;
    s.fn = nullptr;
    s.action = nullptr;
  }
}

void Scheduler::pop() {
  const std::uint32_t slot = slotOf(heap_.front().id);
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
  freeSlots_.push_back(slot);
}

void Scheduler::dropDead() {
  while (!heap_.empty() && !live(heap_.front())) {
    pop();
  }
}

std::optional<Cycles> Scheduler::nextLiveTime() {
  dropDead();
  if (heap_.empty()) {
    return std::nullopt;
  }
  return heap_.front().when;
}

void Scheduler::fireUntil(Cycles t) {
  for (;;) {
    dropDead();
    if (heap_.empty() || heap_.front().when > t) {
      break;
    }
    const Key k = heap_.front();
    Slot& s = slots_[slotOf(k.id)];
    const Callback fn = s.fn;
    void* const ctx = s.ctx;
    s.id = 0;
    pop();  // frees the slot, which nothing takes before the event runs
    now_ = k.when;
    ++fired_;
    if (fn != nullptr) {
      fn(ctx);  // the models' events: nothing to move out of the slot
    } else {
      // Moved out first, since the action may schedule events that reuse this slot or grow slots_.
      Action action = std::move(s.action);
      s.action = nullptr;
      action();
    }
  }
  // With t = 100 and the last event at 80, the clock still ends at 100.
  if (t > now_) {
    now_ = t;
  }
}

}  // namespace tw::board
