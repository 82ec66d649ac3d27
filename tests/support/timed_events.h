// The events of one kind from a board's event log, each with its time, so a
// test reads `frames[0].reg` and `leds[1].t` off the kind's own fields.
#pragma once

#include <vector>

#include "tw/board/events.h"

namespace tw::board::testing {

template <class T>
struct Timed : T {
  Cycles t = 0;
};

template <class T>
std::vector<Timed<T>> eventsOf(const std::vector<Event>& log) {
  std::vector<Timed<T>> out;
  for (const Event& e : log) {
    if (const T* body = e.as<T>()) {
      Timed<T> timed;
      static_cast<T&>(timed) = *body;
      timed.t = e.t;
      out.push_back(std::move(timed));
    }
  }
  return out;
}

}  // namespace tw::board::testing
