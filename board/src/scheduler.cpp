/*
 * Keeps timed callbacks in a binary heap of small keys, earliest in front, while the callbacks
 * themselves sit in a table of reusable slots. An event's id joins its place in the scheduling
 * order with its slot index, so a key leads straight to its callback. Cancelling only blanks the
 * slot; the dead key stays in the heap until it reaches the front, and pop then puts the slot on
 * the free list. fireUntil runs what is due in order and moves the clock along with it.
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
  // A time already past is moved up to now, so firing the event cannot set the clock back.
  if (when < now_) {
    when = now_;
  }
  std::uint32_t slot = freeSlot_;
  if (slot != kNoSlot) {
    freeSlot_ = slots_[slot].nextFree;
  } else {
    // The index must fit the low kSlotBits of the id: at size kSlotMask the new index is kSlotMask
    // itself, the last one that fits.
    if (slots_.size() > kSlotMask) {
      throw std::length_error("scheduler: too many events pending at once");
    }
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  const EventId id = (place << kSlotBits) | slot;
  Slot& s = slots_[slot];
  s.fn = fn;
  s.ctx = ctx;
  if (action != nullptr) {
    s.action = std::move(*action);
  }
  s.id = id;
  push(Key{when, id});
  return id;
}

void Scheduler::cancel(EventId id) {
  if (id == 0) {
    return;
  }
  const std::uint32_t slot = slotOf(id);
  // A slot reused since then holds another id, so a stale id cancels nothing.
  if (slot < slots_.size() && slots_[slot].id == id) {
    Slot& s = slots_[slot];
    s.id = 0;
    s.fn = nullptr;
    s.action = nullptr;
  }
}

void Scheduler::grow() { heap_.resize(std::max<std::size_t>(16, 2 * heap_.size())); }

// The heap moves a hole instead of swapping keys: one store per level.
void Scheduler::push(Key k) {
  if (size_ == heap_.size()) {
    grow();
  }
  std::size_t hole = size_++;
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / 2;
    if (!later(heap_[parent], k)) {
      break;
    }
    heap_[hole] = heap_[parent];
    hole = parent;
  }
  heap_[hole] = k;
  if (hole == 0) {
    firstDue_ = k.when;
  }
}

void Scheduler::pop() {
  const std::uint32_t slot = slotOf(heap_[0].id);
  const Key last = heap_[--size_];
  const std::size_t n = size_;
  if (n > 0) {
    std::size_t hole = 0;
    for (;;) {
      std::size_t child = 2 * hole + 1;
      if (child >= n) {
        break;
      }
      if (child + 1 < n && later(heap_[child], heap_[child + 1])) {
        ++child;
      }
      if (!later(last, heap_[child])) {
        break;
      }
      heap_[hole] = heap_[child];
      hole = child;
    }
    heap_[hole] = last;
  }
  firstDue_ = n > 0 ? heap_[0].when : ~Cycles{0};
  slots_[slot].nextFree = freeSlot_;
  freeSlot_ = slot;
}

void Scheduler::dropDead() {
  while (size_ != 0 && !live(heap_[0])) {
    pop();
  }
}

std::optional<Cycles> Scheduler::nextLiveTime() {
  dropDead();
  if (size_ == 0) {
    return std::nullopt;
  }
  return heap_[0].when;
}

void Scheduler::fireUntil(Cycles t) {
  // Cancelled events leave the heap as they reach its front, unfired.
  while (firstDue_ <= t) {
    const Key k = heap_[0];
    const bool fires = live(k);
    Slot& s = slots_[slotOf(k.id)];
    const Callback fn = s.fn;
    void* const ctx = s.ctx;
    s.id = 0;
    pop();  // frees the slot, which nothing takes before the event runs
    if (!fires) {
      continue;
    }
    now_ = k.when;
    ++fired_;
    if (fn != nullptr) {
      fn(ctx);  // the models' events: nothing to move out of the slot
    } else {
      // Moved out first, because the action may schedule an event that takes this freed slot or
      // makes slots_ reallocate.
      Action action = std::move(s.action);
      s.action = nullptr;
      action();
    }
  }
  if (t > now_) {
    now_ = t;
  }
}

}  // namespace tw::board
