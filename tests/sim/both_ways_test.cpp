// Both ways of running the firmware, one verdict: every scenario runs on the
// host build and on the image, and the two event logs have to agree (see
// both_ways.h for what may differ). First the comparison itself, on logs
// made by hand.
#include "both_ways.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scenario_runs.h"
#include "sim_events.h"
#include "tw/board/image_file.h"
#include "tw/board/radio_module.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim::testing {
namespace {

using board::Cycles;
using board::Event;
using board::ms;
using board::us;

const std::vector<std::uint8_t> kPollFrame{0xFF, 0x03, 0xFE, 0xFE, 0x46};

// One receive cycle around the end of the configuration, as a run logs it.
struct Shape {
  Cycles offset = 0;  // added to every time the firmware makes
  int idlePolls = 3;
  int waitingPolls = 1;
  Cycles pollPeriod = ms(30);
  int waitingAnswer = board::kAck;
  int refusedIdlePolls = 0;     // after the idle ones
  int refusedWaitingPolls = 0;  // before the one answered waitingAnswer
  int writeAnswer = board::kAck;
  int fetches = 1;
  Cycles pulse = ms(50);
  Cycles edgeAt = ms(2750);
  int haltKind = -1;
};

struct Log {
  std::vector<Event> events;
  Cycles end = 0;
};

void transaction(std::vector<Event>& out, Cycles t, Event frameEvent,
                 const std::vector<std::uint8_t>& answerBytes, bool answered = true) {
  frameEvent.t = t;
  out.push_back(std::move(frameEvent));
  out.push_back(cmdResp(t, true));
  if (answered) {
    out.push_back(answer(t + ms(5), answerBytes));
    out.push_back(cmdResp(t + ms(5), false));
  }
}

Event pollFrame(int value) { return frame(0, board::FrameKind::Read, 0xC6, value, kPollFrame); }

Log makeLog(const Shape& s) {
  Log log;
  auto& ev = log.events;
  Cycles t = ms(2400) + s.offset;
  transaction(ev, t, frame(0, board::FrameKind::Write, 0x6C, 0x00, {0xFF, 0x02, 0x6C, 0x00}),
              {static_cast<std::uint8_t>(s.writeAnswer)});
  t += ms(300);
  for (int i = 0; i < s.idlePolls; ++i, t += s.pollPeriod) {
    transaction(ev, t, pollFrame(0), {board::kAck, 0xC6, 0x00});
  }
  for (int i = 0; i < s.refusedIdlePolls; ++i, t += s.pollPeriod) {
    transaction(ev, t, pollFrame(0), {board::kNack, 0xC6, 0x00});
  }
  for (int i = 0; i < s.refusedWaitingPolls; ++i, t += s.pollPeriod) {
    transaction(ev, t, pollFrame(1), {board::kNack, 0xC6, 0x01});
  }
  for (int i = 0; i < s.waitingPolls; ++i) {
    if (i > 0) {
      t += s.pollPeriod;
    }
    transaction(ev, t, pollFrame(1), {static_cast<std::uint8_t>(s.waitingAnswer), 0xC6, 0x01});
  }
  t += ms(31);
  for (int i = 0; i < s.fetches; ++i, t += ms(31)) {
    transaction(ev, t, frame(0, board::FrameKind::Write, 0xC7, 0x30, {0xFF, 0x03, 0xFE, 0x47, 0x30}),
                {board::kAck});
  }
  t += ms(376);
  ev.push_back(packet(t, kGreeting));
  ev.push_back(led(t + us(50), true));
  ev.push_back(led(t + us(50) + s.pulse, false));
  t += us(50) + s.pulse + ms(5);
  if (s.haltKind >= 0) {
    ev.push_back(halt(t, static_cast<board::HaltKind>(s.haltKind),
                      "polling register 0x40011094 (reads 0x00000001) with no change", 0x40011094));
  }
  ev.push_back(edge(s.edgeAt));
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.t < b.t; });
  log.end = std::max(t, s.edgeAt) + ms(1);
  return log;
}

Comparison compare(const Log& host, const Log& image) {
  return compareRuns(host.events, host.end, image.events, image.end);
}

TEST(BothWaysComparison, WhatMayDifferAndWhatMayNot) {
  const Shape base;
  const struct {
    const char* what;
    std::function<void(Shape&)> image;
    bool same;
    const char* difference;
  } cases[] = {
      {"a little behind", [](Shape&) {}, true, ""},
      {"one idle poll fewer", [](Shape& s) { s.idlePolls = 2; }, true, ""},
      {"no idle poll at all", [](Shape& s) { s.idlePolls = 0; }, true, ""},
      {"the waiting poll repeated", [](Shape& s) { s.waitingPolls = 3; }, true, ""},
      // The node polls again after a refused poll, as after an idle one.
      {"the waiting poll refused once and repeated", [](Shape& s) { s.refusedWaitingPolls = 1; }, true, ""},
      {"two idle polls refused", [](Shape& s) { s.refusedIdlePolls = 2; }, true, ""},
      {"the write refused", [](Shape& s) { s.writeAnswer = board::kNack; }, false, "image answer [15]"},
      {"the waiting poll answered with a stray lead only", [](Shape& s) { s.waitingAnswer = 0x41; }, false,
       "differs"},
      {"the packet fetched twice", [](Shape& s) { s.fetches = 2; }, false, "differs"},
      {"a pulse 2 ms longer", [](Shape& s) { s.pulse = ms(52); }, false, "more on one side"},
      {"polling 5 ms slower", [](Shape& s) { s.pollPeriod = ms(35); }, false,
       "polls of 0xC6 follow each other"},
      {"an edge 2 ms later", [](Shape& s) { s.edgeAt = ms(2752); }, false, "scenario event 0 differs"},
      {"a hang the other side does not have",
       [](Shape& s) { s.haltKind = static_cast<int>(board::HaltKind::Hang); }, false,
       "only the image has firmware event"},
  };
  for (const auto& c : cases) {
    // The image a little behind, as its cost model makes it.
    Shape s;
    s.offset = us(300);
    c.image(s);
    const Comparison r = compare(makeLog(base), makeLog(s));
    EXPECT_EQ(r.same, c.same) << c.what << ": " << r.difference;
    EXPECT_NE(r.difference.find(c.difference), std::string::npos) << c.what << ": " << r.difference;
    if (c.same) {
      EXPECT_GT(r.figures.compared, 10U) << c.what;
    }
  }
}

TEST(BothWaysComparison, HaltsMatchOnKindTextAndCode) {
  Shape hang;
  hang.haltKind = static_cast<int>(board::HaltKind::Hang);
  const Log host = makeLog(hang);
  EXPECT_TRUE(compare(host, makeLog(hang)).same);

  Shape fault = hang;
  fault.haltKind = static_cast<int>(board::HaltKind::Fault);
  const Comparison r = compare(host, makeLog(fault));
  EXPECT_FALSE(r.same);
  EXPECT_NE(r.difference.find("halt kind hang"), std::string::npos) << r.difference;
  EXPECT_NE(r.difference.find("halt kind fault"), std::string::npos) << r.difference;

  Log otherCode = makeLog(hang);
  for (Event& e : otherCode.events) {
    if (const auto* h = e.as<ev::Halt>()) {
      e.body = ev::Halt{h->kind, h->what, 0x40011098};
    }
  }
  EXPECT_FALSE(compare(host, otherCode).same);
}

TEST(BothWaysComparison, SpoiltAnswerCharactersGoWithTheirTransaction) {
  // A character spoilt by a line fault with a rate comes while its frame's
  // answer is owed: it is left out with an idle poll, compared with a kept
  // one.
  const auto spoil = [](Log log, int reg, int value) {
    for (std::size_t i = 0; i < log.events.size(); ++i) {
      const auto* f = log.events[i].as<ev::Frame>();
      if (f != nullptr && f->reg == reg && f->value == value) {
        const Event e = lineError(log.events[i].t + ms(1), "Rx_1: noise");
        log.events.insert(log.events.begin() + static_cast<std::ptrdiff_t>(i) + 2, e);
        return log;
      }
    }
    ADD_FAILURE() << "no such frame";
    return log;
  };
  Shape morePolls;
  morePolls.idlePolls = 4;
  morePolls.pollPeriod = ms(30);
  const Log host = makeLog(Shape{});
  const Comparison idle = compare(host, spoil(makeLog(morePolls), 0xC6, 0));
  EXPECT_TRUE(idle.same) << idle.difference;
  const Comparison kept = compare(host, spoil(makeLog(Shape{}), 0xC7, 0x30));
  EXPECT_FALSE(kept.same);
  EXPECT_NE(kept.difference.find("line_error"), std::string::npos) << kept.difference;
  const Comparison both = compare(spoil(host, 0xC7, 0x30), spoil(makeLog(Shape{}), 0xC7, 0x30));
  EXPECT_TRUE(both.same) << both.difference;
  EXPECT_EQ(both.figures.scenarioEvents, 1U);  // the edge alone
}

TEST(BothWaysComparison, ScenarioEventsMayInterleaveDifferently) {
  Shape host;
  host.edgeAt = ms(2700) + us(200);  // just after the first poll of the host build
  Shape image = host;
  image.offset = us(500);  // the image's first poll comes after the edge
  const Log h = makeLog(host);
  const Log m = makeLog(image);
  // The edge does sit at different places in the two logs.
  const auto edgeIndex = [](const Log& l) {
    return std::find_if(l.events.begin(), l.events.end(), [](const Event& e) { return e.is<ev::Edge>(); }) -
           l.events.begin();
  };
  ASSERT_NE(edgeIndex(h), edgeIndex(m));
  const Comparison r = compare(h, m);
  EXPECT_TRUE(r.same) << r.difference;
  EXPECT_EQ(r.figures.scenarioEvents, 1U);
}

TEST(BothWaysComparison, ClocksThatRunApartAreCaught) {
  // A hundred receive cycles; the image's clock runs 0.1 % slow, which no
  // single step shows.
  Log host;
  Log image;
  for (int k = 0; k < 100; ++k) {
    Shape s;
    s.offset = ms(800) * static_cast<Cycles>(k);
    s.idlePolls = 0;
    s.edgeAt = s.offset + ms(2000);
    Log one = makeLog(s);
    host.events.insert(host.events.end(), one.events.begin(), one.events.end());
    for (Event& e : one.events) {
      e.t += (e.t - ms(2400)) / 1000;
    }
    image.events.insert(image.events.end(), one.events.begin(), one.events.end());
  }
  host.end = host.events.back().t + ms(1);
  image.end = image.events.back().t + ms(1);
  // The scenario's own events are not the image's to move.
  for (std::size_t i = 0; i < host.events.size(); ++i) {
    if (host.events[i].is<ev::Edge>()) {
      image.events[i].t = host.events[i].t;
    }
  }
  const Comparison r = compare(host, image);
  EXPECT_FALSE(r.same);
  EXPECT_NE(r.difference.find("drifted"), std::string::npos) << r.difference;
  EXPECT_LE(r.figures.maxStep, ms(1));
}

TEST(BothWaysComparison, OnlyTheVeryEndMayBeMissingOnOneSide) {
  const Log full = makeLog(Shape{});
  const auto isOff = [](const Event& e) { return e.is<ev::Led>() && !e.as<ev::Led>()->on; };
  const auto off = std::find_if(full.events.begin(), full.events.end(), isOff);
  ASSERT_NE(off, full.events.end());
  Log cut;
  cut.events.assign(full.events.begin(), off);
  Log longer;
  longer.events.assign(full.events.begin(), off + 1);

  // The host build's run ended 1 ms after its LED went off, the image's 1 ms
  // before: it ran out of time.
  longer.end = off->t + ms(1);
  cut.end = off->t - ms(1);
  const Comparison ranOut = compare(longer, cut);
  EXPECT_TRUE(ranOut.same) << ranOut.difference;

  // Both ran on for another 100 ms, and only one turned the LED off.
  longer.end = off->t + ms(100);
  cut.end = longer.end;
  const Comparison missing = compare(cut, longer);
  EXPECT_FALSE(missing.same);
  EXPECT_NE(missing.difference.find("only the image has firmware event"), std::string::npos)
      << missing.difference;
}

TEST(BothWaysComparison, PollTheEndOfTheRunCutShortIsARepeat) {
  // A deaf node repeats one poll for ever; the image's run ends 4 ms into a
  // fifth poll, before its answer, the host build's after four. Either
  // leaves the firmware where it was.
  const auto deaf = [](int polls, const Event* cut) {
    Log log;
    Cycles t = ms(3000);
    for (int i = 0; i < polls; ++i, t += ms(30)) {
      transaction(log.events, t, pollFrame(1), {board::kAck, 0xC6, 0x01});
    }
    if (cut != nullptr) {
      transaction(log.events, t, *cut, {}, false);
    }
    log.end = t + ms(4);
    return log;
  };
  const Log host = deaf(4, nullptr);
  const Event poll = pollFrame(1);
  const Comparison r = compare(host, deaf(4, &poll));
  EXPECT_TRUE(r.same) << r.difference;
  EXPECT_EQ(r.figures.leftOutImage, r.figures.leftOutHost + 1);

  // Nor does a poll that the end cut short before it could show no packet
  // waiting.
  const Event idle = pollFrame(0);
  const Comparison idleCut = compare(host, deaf(4, &idle));
  EXPECT_TRUE(idleCut.same) << idleCut.difference;
  EXPECT_EQ(idleCut.figures.leftOutImage, idleCut.figures.leftOutHost + 1);

  // Anything else the end cut short is not a repeat.
  const Event fetch = frame(0, board::FrameKind::Write, 0xC7, 0x30, {0xFF, 0x03, 0xFE, 0x47, 0x30});
  const Comparison other = compare(host, deaf(4, &fetch));
  EXPECT_FALSE(other.same);
  EXPECT_NE(other.difference.find("only the image has firmware event"), std::string::npos)
      << other.difference;
}

// ------------------------------------------------- every scenario, both ways

class BothWays : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(BothWays, SameEventsAndSameVerdict) {
  ASSERT_TRUE(std::filesystem::is_regular_file(TW_IMAGE_PATH))
      << "the image " << TW_IMAGE_PATH
      << " does not exist: build the arm preset first, or point TW_IMAGE at it";
  const ScenarioCase& c = GetParam();
  const Scenario s = loadCase(c);
  const RecordedRun host = runRecorded(s, hostFirmwareCore());
  const RecordedRun image = runRecorded(s, imageCore(board::openImageFile(TW_IMAGE_PATH)));
  ASSERT_TRUE(image.outcome.image.has_value());
  ASSERT_FALSE(host.outcome.image.has_value());

  // One verdict: every expectation comes out the same, and holds.
  ASSERT_EQ(host.outcome.expectations.size(), image.outcome.expectations.size());
  for (std::size_t i = 0; i < host.outcome.expectations.size(); ++i) {
    const ExpectResult& h = host.outcome.expectations[i];
    const ExpectResult& m = image.outcome.expectations[i];
    EXPECT_EQ(h.name, m.name);
    EXPECT_EQ(h.ok, m.ok) << h.name << ": host build got " << h.got << ", image got " << m.got;
    EXPECT_TRUE(h.ok) << h.name << ": expected " << h.wanted << ", got " << h.got;
  }
  EXPECT_EQ(host.outcome.result.reason, image.outcome.result.reason);

  const Comparison r =
      compareRuns(host.events, host.outcome.result.endTime, image.events, image.outcome.result.endTime);
  EXPECT_TRUE(r.same) << r.difference;
  EXPECT_GT(r.figures.compared, 0U);
  const CompareFigures& f = r.figures;
  RecordProperty("compared", static_cast<int>(f.compared));
  RecordProperty("max_step_us", static_cast<int>(f.maxStep * 1'000'000 / board::kBusHz));
  RecordProperty("max_drift_us", static_cast<int>(f.maxDrift * 1'000'000 / board::kBusHz));
  std::printf(
      "%s: %zu events compared, polls left out %zu (host build) and %zu (image), %zu scenario events; "
      "largest step difference %.3f ms, drift %.3f ms (%.3f ms before taking off what was left out)\n",
      c.name.c_str(), f.compared, f.leftOutHost, f.leftOutImage, f.scenarioEvents,
      board::toSeconds(f.maxStep) * 1e3, board::toSeconds(f.maxDrift) * 1e3,
      board::toSeconds(f.maxRawDrift) * 1e3);
}

// A hang names the register it polls, the same both ways, and the code it
// sits in: the firmware function on the host build; on the image the source
// line and the callers, read from the image's debug information.
TEST(HaltMessages, NameTheRegisterAndTheCode) {
  const Scenario s = parseScenario(
      "module: {packet_delay: 100ms}\npackets:\n  - {at: 3s, text: \"-HELLO-\"}\n", "slow module");
  const RecordedRun host = runRecorded(s, hostFirmwareCore());
  const RecordedRun image = runRecorded(s, imageCore(board::openImageFile(TW_IMAGE_PATH)));
  const std::string what = "polling CYREG_B1_UDB09_ST (0x40011094), which reads 0x00000001 with no change";
  for (const RecordedRun* r : {&host, &image}) {
    ASSERT_EQ(r->outcome.stats.halts.size(), 1U);
    EXPECT_EQ(r->outcome.stats.halts[0].what, what);
  }
  EXPECT_EQ(host.outcome.stats.halts[0].where, "Replyline_Read");
  const std::string& where = image.outcome.stats.halts[0].where;
  EXPECT_EQ(where.rfind("WriteComm (firmware/app/Regcodec.cpp:", 0), 0U) << where;
  for (const char* caller :
       {", called from Rxt (firmware/app/Rx.cpp:", ", called from main (firmware/app/main.cpp:"}) {
    EXPECT_NE(where.find(caller), std::string::npos) << where;
  }
  // The event carries it too.
  const auto halt = std::find_if(image.events.begin(), image.events.end(),
                                 [](const Event& e) { return e.is<board::ev::Halt>(); });
  ASSERT_NE(halt, image.events.end());
  EXPECT_EQ(halt->as<board::ev::Halt>()->where, where);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BothWays, ::testing::ValuesIn(repositoryScenarios()), scenarioCaseName);

}  // namespace
}  // namespace tw::sim::testing
