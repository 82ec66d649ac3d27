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
  // What the device models schedule: a plain function and its object, so
  // that an event costs no allocation however many fire.
  using Callback = void (*)(void*);

  Cycles now() const { return now_; }

  // Schedules `action` at absolute time `when` (never before now).
  EventId at(Cycles when, Action action);
  EventId after(Cycles delay, Action action) { return at(now_ + delay, std::move(action)); }
  EventId at(Cycles when, Callback fn, void* ctx) { return schedule(when, nextSeq_++, fn, ctx, nullptr); }
  // `(obj->*Method)()` at `when`.
  template <auto Method, class T>
  EventId call(Cycles when, T* obj) {
    return at(when, &trampoline<Method, T>, obj);
  }
  template <auto Method, class T>
  EventId callAfter(Cycles delay, T* obj) {
    return call<Method>(now_ + delay, obj);
  }

  // Places in the order of scheduling, taken now for events scheduled later:
  // an event given place `first + k` fires among events of its time as if
  // it had been scheduled now. A model with a long list of future events
  // keeps only the next one scheduled and still fires them as before.
  std::uint64_t reserve(std::uint64_t count) {
    const std::uint64_t first = nextSeq_;
    nextSeq_ += count;
    return first;
  }
  template <auto Method, class T>
  EventId callReserved(Cycles when, std::uint64_t place, T* obj) {
    return schedule(when, place, &trampoline<Method, T>, obj, nullptr);
  }

  // Cancelling an event that has fired or was cancelled already is harmless.
  void cancel(EventId id);

  // Time of the earliest live event, if any.
  std::optional<Cycles> nextTime() {
    if (size_ == 0) {
      return std::nullopt;
    }
    if (live(heap_[0])) {
      return heap_[0].when;
    }
    return nextLiveTime();
  }
  // Moves time to `t`, firing every event due on the way at its own time.
  // Cores call this at every bus access: the case with nothing due stays
  // inline.
  void advanceTo(Cycles t) {
    if (t < firstDue_) {
      if (t > now_) {
        now_ = t;
      }
      return;
    }
    fireUntil(t);
  }
  void advanceBy(Cycles d) { advanceTo(now_ + d); }
  // Moves time to the first live event due by `limit` and fires the events
  // of that time, or to `limit` where none is due: a wait that lets each
  // event happen in turn.
  void stepTo(Cycles limit) {
    dropDead();
    if (limit < firstDue_) {
      if (limit > now_) {
        now_ = limit;
      }
      return;
    }
    fireUntil(firstDue_);
  }
  std::uint64_t fired() const { return fired_; }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  // An id is its place in the order of scheduling above the slot it uses:
  // ids order as places do, and cancelling finds the slot at once.
  static constexpr unsigned kSlotBits = 24;
  static constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;

  // The heap holds small keys; actions live in reusable slots, so that
  // cancelling is a flag and firing moves no std::function around.
  struct Key {
    Cycles when;
    EventId id;
  };
  struct Slot {
    Callback fn = nullptr;
    void* ctx = nullptr;
    Action action;               // when fn is null
    EventId id = 0;              // 0: free or cancelled
    std::uint32_t nextFree = 0;  // the next free slot, while this one is free
  };
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};
  template <auto Method, class T>
  static void trampoline(void* obj) {
    (static_cast<T*>(obj)->*Method)();
  }
  static bool later(const Key& a, const Key& b) { return a.when != b.when ? a.when > b.when : a.id > b.id; }
  static std::uint32_t slotOf(EventId id) { return static_cast<std::uint32_t>(id & kSlotMask); }
  EventId schedule(Cycles when, std::uint64_t place, Callback fn, void* ctx, Action* action);
  bool live(const Key& k) const { return slots_[slotOf(k.id)].id == k.id; }
  std::optional<Cycles> nextLiveTime();
  void fireUntil(Cycles t);
  void dropDead();
  void push(Key k);
  [[gnu::noinline, gnu::cold]] void grow();
  void pop();

  Cycles now_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::uint64_t fired_ = 0;
  // The heap is the first size_ keys; growing is kept off the path that
  // pushes.
  std::vector<Key> heap_;
  std::size_t size_ = 0;
  // The time of the heap's first key, the largest time when it is empty:
  // what every bus access compares with.
  Cycles firstDue_ = ~Cycles{0};
  std::vector<Slot> slots_;
  std::uint32_t freeSlot_ = kNoSlot;  // the first of the free slots
};

}  // namespace tw::board
