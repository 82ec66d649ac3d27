#include "tw/board/scheduler.h"

#include <stdexcept>

namespace tw::board {

Scheduler::EventId Scheduler::at(Cycles when, Action action) {
  if (when < now_) {
    when = now_;
  }
  const EventId id = nextId_++;
  queue_.push(Entry{when, id, std::move(action)});
  return id;
}

void Scheduler::cancel(EventId id) {
  if (id != 0) {
    cancelled_.insert(id);
  }
}

void Scheduler::dropCancelled() {
  while (!queue_.empty() && !cancelled_.empty()) {
    auto it = cancelled_.find(queue_.top().id);
    if (it == cancelled_.end()) {
      return;
    }
    cancelled_.erase(it);
    queue_.pop();
  }
}

std::optional<Cycles> Scheduler::nextTime() {
  dropCancelled();
  if (queue_.empty()) {
    return std::nullopt;
  }
  return queue_.top().when;
}

void Scheduler::advanceTo(Cycles t) {
  for (;;) {
    dropCancelled();
    if (queue_.empty() || queue_.top().when > t) {
      break;
    }
    // Move the action out before popping: it may schedule new events.
    Entry e = std::move(const_cast<Entry&>(queue_.top()));
    queue_.pop();
    now_ = e.when;
    ++fired_;
    e.action();
  }
  if (t > now_) {
    now_ = t;
  }
}

}  // namespace tw::board
