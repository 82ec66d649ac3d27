#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "tw/board/scheduler.h"

using tw::board::Cycles;
using tw::board::Scheduler;

TEST(Scheduler, FiresInTimeThenSchedulingOrderAtTheirOwnTimes) {
  Scheduler s;
  std::vector<std::pair<int, Cycles>> fired;
  s.at(20, [&] { fired.emplace_back(2, s.now()); });
  s.at(10, [&] { fired.emplace_back(1, s.now()); });
  s.at(20, [&] { fired.emplace_back(3, s.now()); });
  const auto cancelled = s.at(15, [&] { fired.emplace_back(99, s.now()); });
  s.cancel(cancelled);
  s.advanceTo(30);
  const std::vector<std::pair<int, Cycles>> expected{{1, 10}, {2, 20}, {3, 20}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(s.now(), 30U);
  EXPECT_FALSE(s.nextTime());
}

TEST(Scheduler, EventsScheduledWhileFiringRunInTheSameAdvance) {
  Scheduler s;
  int count = 0;
  s.at(5, [&] {
    ++count;
    s.after(5, [&] { ++count; });
  });
  s.advanceTo(9);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(s.nextTime(), 10U);
  s.advanceTo(10);
  EXPECT_EQ(count, 2);
}

TEST(Scheduler, ReservedPlacesOrderAsIfScheduledWhenReserved) {
  // A model that keeps only its next event scheduled reserves places for
  // all of them up front: each must fire among events of its time as if it
  // had been scheduled then, whenever it is actually scheduled.
  struct Recorder {
    Scheduler* s = nullptr;
    std::vector<int>* fired = nullptr;
    std::uint64_t first = 0;
    int next = 0;
    void fire() {
      fired->push_back(100 + next);
      ++next;
      if (next < 2) {
        s->callReserved<&Recorder::fire>(20, first + static_cast<std::uint64_t>(next), this);
      }
    }
  };
  Scheduler s;
  std::vector<int> fired;
  s.at(20, [&] { fired.push_back(1); });  // before the reservation
  Recorder r{&s, &fired, s.reserve(2)};
  s.at(20, [&] { fired.push_back(2); });  // after it
  s.callReserved<&Recorder::fire>(10, r.first, &r);
  const auto cancelled = s.call<&Recorder::fire>(15, &r);
  s.cancel(cancelled);
  s.cancel(cancelled);  // harmless again
  s.advanceTo(30);
  // 100 at 10; 101, scheduled at 10 for 20, still before 2.
  const std::vector<int> expected{100, 1, 101, 2};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(s.fired(), 4U);
}

TEST(Scheduler, ManyEventsFireInTimeAndSchedulingOrder) {
  // Enough events, with ties, cancellations and events added while others
  // fire, that every path of the heap's reordering is taken.
  Scheduler s;
  std::uint64_t x = 12345;
  const auto next = [&x] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  };
  struct Want {
    Cycles when;
    int order;
  };
  std::vector<Want> want;
  std::vector<int> fired;
  int order = 0;
  const auto add = [&](Cycles when) {
    const int id = order++;
    const auto ev = s.at(when, [&fired, id] { fired.push_back(id); });
    if (next() % 5 == 0) {
      s.cancel(ev);
    } else {
      want.push_back({when, id});
    }
  };
  for (int i = 0; i < 3000; ++i) {
    add(next() % 500);  // many share a time
  }
  // Events scheduled from a firing event, some for the time being fired.
  s.at(250, [&] {
    for (int i = 0; i < 200; ++i) {
      add(s.now() + next() % 300);
    }
  });
  s.advanceTo(10'000);
  std::stable_sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.when < b.when; });
  std::vector<int> expected;
  expected.reserve(want.size());
  for (const Want& w : want) {
    expected.push_back(w.order);
  }
  EXPECT_EQ(fired, expected);
  EXPECT_FALSE(s.nextTime());
}

TEST(Scheduler, StepToFiresOneTimeAtATimeUpToItsLimit) {
  Scheduler s;
  std::vector<std::pair<int, Cycles>> fired;
  const auto cancelled = s.at(5, [&] { fired.emplace_back(0, s.now()); });
  s.at(10, [&] { fired.emplace_back(1, s.now()); });
  s.at(10, [&] {
    fired.emplace_back(2, s.now());
    s.after(0, [&] { fired.emplace_back(3, s.now()); });  // due at once: fires in the same step
  });
  s.at(20, [&] { fired.emplace_back(4, s.now()); });
  s.cancel(cancelled);
  s.stepTo(15);  // the events of 10, not the cancelled one before them
  const std::vector<std::pair<int, Cycles>> first{{1, 10}, {2, 10}, {3, 10}};
  EXPECT_EQ(fired, first);
  EXPECT_EQ(s.now(), 10U);
  s.stepTo(15);  // nothing due by 15: time moves to the limit
  EXPECT_EQ(fired.size(), 3U);
  EXPECT_EQ(s.now(), 15U);
  s.stepTo(100);
  EXPECT_EQ(fired.back(), std::make_pair(4, Cycles{20}));
  EXPECT_EQ(s.now(), 20U);
}
