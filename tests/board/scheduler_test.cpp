#include <gtest/gtest.h>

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
