// The event logs of one scenario run on the host build and on the image,
// compared: both ways have to show the same behaviour.
//
// What may differ, and why:
// - How many times the node polls register 0xC6 while it waits. The host
//   build charges what the image's code takes (its cycle table), but not
//   to the cycle everywhere, and the image's fast-forward drifts from it by
//   a fraction of a ppm, so a packet that arrives near a poll can be seen
//   one poll earlier on one side, and a node that repeats one poll for ever
//   fits one more repeat into the run on the faster side. So idle polls (a
//   read of 0xC6 answered in full, 0xC6 and its value, with the
//   packet-waiting bit clear or the read refused) are left out, and a poll
//   identical to the one kept before it, answer included, is folded into
//   it. Either leaves the firmware where it was: it polls again. A poll the
//   end of the run cut short counts as the repeat it was going to be.
//   Random faults and delays are drawn per frame content and repeat, not in
//   sequence, so an extra idle poll on one side draws nothing that a later
//   frame would have drawn.
// - The order of the scenario's own events (edges on the external line,
//   bytes the module sends unasked, spoiled characters) among the
//   firmware's: they happen at times the scenario fixes, the firmware's at
//   times its own cost model gives. They are compared as a sequence of their
//   own, at their times. A character spoilt while a frame's answer is owed
//   (by a line fault with a rate) belongs to that transaction instead.
// - Times. Each side's times have the stretches left out taken off, so that
//   both count the time the firmware spent on what is compared. Then the time
//   from one compared event to the next agrees within the step tolerance,
//   the two clocks drift apart by at most the tolerance plus a small fraction
//   of the elapsed time, and the period of consecutive polls agrees within
//   the tolerance.
// - The end. Where one side got further before its run ended, the events it
//   has over the other have to lie within the drift of the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tw/board/events.h"

namespace tw::sim::testing {

struct CompareLimits {
  // What the firmware's cost difference makes of a single step; measured at
  // most 0.001 ms over every scenario.
  board::Cycles step = board::ms(1);
  // Drift of the two clocks over a run, in parts per million of the elapsed
  // time, on top of `step`; measured at most 0.6 (2.1 ms over the hour of
  // long_run, against the image with fast-forward).
  std::uint64_t driftPpm = 500;
};

struct CompareFigures {
  std::size_t compared = 0;     // events compared in order, both sides
  std::size_t leftOutHost = 0;  // polls left out or folded
  std::size_t leftOutImage = 0;
  std::size_t scenarioEvents = 0;
  board::Cycles maxStep = 0;      // largest difference of one step
  board::Cycles maxDrift = 0;     // largest difference of the compared times
  board::Cycles maxRawDrift = 0;  // the same, before the stretches left out are taken off
};

struct Comparison {
  bool same = false;
  std::string difference;  // the first one found, readable
  CompareFigures figures;
};

// `hostEnd` and `imageEnd` are when each run ended.
Comparison compareRuns(const std::vector<board::Event>& host, board::Cycles hostEnd,
                       const std::vector<board::Event>& image, board::Cycles imageEnd,
                       const CompareLimits& limits = {});

// One event as the comparison shows it, time left out.
std::string describe(const board::Event& e);

}  // namespace tw::sim::testing
