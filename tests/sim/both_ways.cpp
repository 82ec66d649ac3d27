/*
 * Cuts two event logs down to what has to match, then compares the results in order and keeps the
 * first difference as text. `reduce` turns a log into a `Side`: the firmware's events with a
 * second set of times, the scenario's events, and the periods between neighbouring polls. A
 * `Checker` then goes over both sides and writes its text and figures into one shared
 * `Comparison`; a recorded difference stops the checks that follow. The firmware events have to be
 * compared before the ends, whose window is widened by the raw drift measured there. A `Side`
 * points into its log, so the log has to outlive it.
 */
#include "both_ways.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "tw/board/radio_module.h"
#include "tw/sim/duration.h"
#include "tw/sim/timeline.h"

namespace tw::sim::testing {

namespace {

using board::Cycles;
using board::Event;
namespace ev = board::ev;

constexpr int kStatusRegister = 0xC6;
// A mask, not a value to compare with: a poll that reads 0x03 has a packet waiting too.
constexpr int kPacketWaiting = 0x01;

// An `Unsolicited` event with `beforeAnswer` set stays among the firmware's events, where `reduce`
// gives it an item of its own. Line errors that belong to an owed answer do not get this far, as
// `reduce` takes them first.
bool scenarioDriven(const Event& e) {
  const auto* u = e.as<ev::Unsolicited>();
  return e.is<ev::Edge>() || (u != nullptr && !u->beforeAnswer) || e.is<ev::LineError>();
}

// A halt's location is the core's own account of where it was (a function
// on the host build, a source line on the image): not compared.
bool sameContent(const Event& a, const Event& b) {
  const auto* ha = a.as<board::ev::Halt>();
  const auto* hb = b.as<board::ev::Halt>();
  if (ha != nullptr && hb != nullptr) {
    return ha->kind == hb->kind && ha->what == hb->what && ha->code == hb->code;
  }
  // Times play no part in this; the callers that need them check them separately. A halt against
  // another type of event lands here too and is unequal, because the two bodies hold different
  // alternatives.
  return a.body == b.body;
}

// A frame with the answer and CmdResp changes that follow it, or one event.
using Item = std::vector<const Event*>;

// The item must not be empty. A frame without a register compares unequal to 0xC6, so it is no
// poll.
bool isPoll(const Item& item) {
  const auto* f = item.front()->as<ev::Frame>();
  return f != nullptr && f->kind == board::FrameKind::Read && f->reg == kStatusRegister;
}

// `length` must not exceed the size of either item. It may be shorter than both, which is how a
// poll cut short is matched against the start of a whole one.
bool sameItems(const Item& a, const Item& b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!sameContent(*a[i], *b[i])) {
      return false;
    }
  }
  return true;
}

// A poll after which the node polls again as it was: answered in full with
// no packet waiting, or refused.
bool isIdlePoll(const Item& item, bool last) {
  if (!isPoll(item)) {
    return false;
  }
  std::vector<const ev::Answer*> answers;
  for (const Event* e : item) {
    if (const auto* a = e->as<ev::Answer>()) {
      answers.push_back(a);
    }
  }
  const auto value = item.front()->as<ev::Frame>()->value.value_or(0);
  if (answers.empty()) {
    // The run ended before the answer came.
    return last && (value & kPacketWaiting) == 0;
  }
  if (answers.size() != 1) {
    return false;
  }
  // The answer is a lead byte, the register and the value. With kAck, 0xC6, 0x00 the poll is idle;
  // with kAck, 0xC6, 0x01 it is kept; with another lead byte it counts as refused, whatever the
  // value.
  const std::vector<std::uint8_t>& a = answers.front()->bytes;
  if (a.size() != 3 || a[1] != kStatusRegister || a[2] != value) {
    return false;
  }
  return a[0] != board::kAck || (value & kPacketWaiting) == 0;
}

// `kept` is the last item kept, not the item just before, so idle polls in between do not prevent
// folding, while any other kept item does.
bool repeats(const Item& item, const Item* kept, bool last) {
  if (kept == nullptr || !isPoll(item) || !isPoll(*kept)) {
    return false;
  }
  if (item.size() == kept->size()) {
    return sameItems(item, *kept, item.size());
  }
  // For example, a last poll of two events, the frame and its CmdResp, is checked against the
  // first two of the four in the kept poll.
  return last && item.size() < kept->size() && sameItems(item, *kept, item.size());
}

// The latest item is a frame still waiting for its answer.
bool answerPending(const std::vector<Item>& items) {
  return !items.empty() && items.back().front()->is<ev::Frame>() &&
         std::none_of(items.back().begin(), items.back().end(),
                      [](const Event* e) { return e->is<ev::Answer>(); });
}

// `kept` and `effective` run in parallel: the same index means the same event, so they have to
// grow together.
struct Side {
  std::vector<const Event*> kept;
  std::vector<Cycles> effective;  // of `kept`, the stretches left out taken off
  std::vector<const Event*> scenario;
  std::vector<Cycles> pollPeriods;
  std::size_t leftOut = 0;
};

Side reduce(const std::vector<Event>& log) {
  Side side;
  std::vector<Item> items;
  for (const Event& e : log) {
    const auto* lineError = e.as<ev::LineError>();
    // This has to come before the test for scenario events, which would claim every line error.
    // The `rfind` from position 0 is a test for a prefix.
    if (lineError != nullptr && lineError->text.rfind("Rx_1", 0) == 0 && answerPending(items)) {
      // A character of the answer spoilt on its way, at the answer's time:
      // part of the transaction, left out with it when it is idle.
      items.back().push_back(&e);
      continue;
    }
    if (scenarioDriven(e)) {
      side.scenario.push_back(&e);
      continue;
    }
    // Scenario events were set aside above without opening an item, so an edge between a frame and
    // its answer does not split the transaction.
    const bool partOfFrame = e.is<ev::Answer>() || e.is<ev::CmdResp>();
    if (partOfFrame && !items.empty() && items.back().front()->is<ev::Frame>()) {
      items.back().push_back(&e);
    } else {
      items.push_back(Item{&e});
    }
  }

  // A second pass, because whether a poll is idle or a repeat shows only once its item is
  // complete. `items` no longer grows here, so the pointer to the last kept item stays valid.
  const Item* lastKept = nullptr;
  std::optional<Cycles> stretchStart;
  Cycles skipped = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    // Taken before anything is left out, so idle and folded polls count towards the periods as
    // well.
    if (i > 0 && isPoll(item) && isPoll(items[i - 1])) {
      side.pollPeriods.push_back(item.front()->t - items[i - 1].front()->t);
    }
    const bool last = i + 1 == items.size();
    if (isIdlePoll(item, last) || repeats(item, lastKept, last)) {
      ++side.leftOut;
      if (!stretchStart) {
        stretchStart = item.front()->t;
      }
      continue;
    }
    // A stretch runs from the first item left out to the next one kept. Idle polls at 2700, 2730
    // and 2760 ms before a kept poll at 2790 ms add 90 ms, so that poll counts as 2700 ms; with
    // one idle poll fewer it comes at 2760 ms, less 60, and counts as 2700 ms again. A stretch
    // still open at the end of the log needs no correction, as nothing kept follows it.
    if (stretchStart) {
      skipped += item.front()->t - *stretchStart;
      stretchStart.reset();
    }
    lastKept = &item;
    for (const Event* e : item) {
      side.kept.push_back(e);
      side.effective.push_back(e->t - skipped);
    }
  }
  return side;
}

// Subtracts as signed numbers, so the sign tells which side is ahead.
std::int64_t signedDiff(Cycles a, Cycles b) {
  return static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
}

Cycles absDiff(Cycles a, Cycles b) { return a > b ? a - b : b - a; }

std::string at(const Event& e) { return describe(e) + " at " + formatSeconds(e.t) + " s"; }

class Checker {
 public:
  Checker(const CompareLimits& limits, Comparison& out) : limits_(limits), out_(out) {}

  bool failed() const { return !out_.difference.empty(); }

  // The first difference wins. `failed` goes by the text, so `what` must not be empty.
  void fail(const std::string& what) {
    if (!failed()) {
      out_.difference = what;
    }
  }

  // The division comes first and drops the remainder: at 500 ppm, 2,500,000 cycles add 2 * 500 =
  // 1000 cycles to the step tolerance.
  Cycles allowedDrift(Cycles t) const { return limits_.step + t / 1'000'000 * limits_.driftPpm; }

  void compareFirmware(const Side& host, const Side& image) {
    const std::size_t n = std::min(host.kept.size(), image.kept.size());
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < n && !failed(); ++i) {
      const Event& h = *host.kept[i];
      const Event& m = *image.kept[i];
      if (!sameContent(h, m)) {
        fail("firmware event " + std::to_string(i) + " differs: host build " + at(h) + ", image " + at(m));
        break;
      }
      // An image 0.3 ms behind throughout gives a first step of 0.3 ms, measured from zero, then
      // steps of 0, while the drift stays at 0.3 ms. A steady lag is thus charged once as a step.
      const std::int64_t d = signedDiff(image.effective[i], host.effective[i]);
      const auto step = static_cast<Cycles>(std::abs(d - previous));
      const auto drift = static_cast<Cycles>(std::abs(d));
      previous = d;
      CompareFigures& f = out_.figures;
      f.maxStep = std::max(f.maxStep, step);
      f.maxDrift = std::max(f.maxDrift, drift);
      f.maxRawDrift = std::max(f.maxRawDrift, absDiff(h.t, m.t));
      ++f.compared;
      // Both limits are needed: a sudden jump exceeds the step, while many small steps in one
      // direction pass it and show only in the drift.
      if (step > limits_.step) {
        fail("firmware event " + std::to_string(i) + " (" + describe(h) + ") takes " + formatDuration(step) +
             " more on one side since the event before: host build at " + formatSeconds(h.t) +
             " s, image at " + formatSeconds(m.t) + " s");
      } else if (drift > allowedDrift(std::max(h.t, m.t))) {
        fail("firmware event " + std::to_string(i) + " (" + describe(h) + "): the clocks drifted " +
             formatDuration(drift) + " apart: host build at " + formatSeconds(h.t) + " s, image at " +
             formatSeconds(m.t) + " s");
      }
    }
  }

  void compareScenario(const Side& host, const Side& image) {
    const std::size_t n = std::min(host.scenario.size(), image.scenario.size());
    for (std::size_t i = 0; i < n && !failed(); ++i) {
      const Event& h = *host.scenario[i];
      const Event& m = *image.scenario[i];
      ++out_.figures.scenarioEvents;
      // Raw times, with no allowance for drift, since the scenario fixes them. Surplus events on
      // one side are left to `compareEnds`.
      if (!sameContent(h, m) || absDiff(h.t, m.t) > limits_.step) {
        fail("scenario event " + std::to_string(i) + " differs: host build " + at(h) + ", image " + at(m));
      }
    }
  }

  // Events one side has over the other have to come at the very end of its
  // run, where the other side ran out of time for them.
  void compareEnds(const std::vector<const Event*>& host, Cycles hostEnd,
                   const std::vector<const Event*>& image, Cycles imageEnd, const char* what) {
    const bool hostLonger = host.size() > image.size();
    const auto& longer = hostLonger ? host : image;
    const std::size_t from = std::min(host.size(), image.size());
    const Cycles end = hostLonger ? hostEnd : imageEnd;
    // For an event 3.2 s into the run the window is a few milliseconds with the default limits and
    // little raw drift: an end 1 ms after the event is accepted, one 100 ms after it is not.
    const Cycles window = allowedDrift(end) + out_.figures.maxRawDrift;
    for (std::size_t i = from; i < longer.size() && !failed(); ++i) {
      // A halt on one side only is a different run, however late it came.
      if (longer[i]->is<ev::Halt>() || longer[i]->t + window < end) {
        fail(std::string("only the ") + (hostLonger ? "host build" : "image") + " has " + what + " event " +
             std::to_string(i) + ": " + at(*longer[i]) + ", " + formatDuration(end - longer[i]->t) +
             " before its run ended");
      }
    }
  }

  void comparePolls(const Side& host, const Side& image) {
    // A side with fewer than two neighbouring polls has no period to compare.
    if (host.pollPeriods.empty() || image.pollPeriods.empty() || failed()) {
      return;
    }
    // The number of polls may differ, so the shortest and longest periods are compared instead of
    // pairs. Periods of 30 ms against 35 ms fail a tolerance of 1 ms.
    const auto [hMin, hMax] = std::minmax_element(host.pollPeriods.begin(), host.pollPeriods.end());
    const auto [mMin, mMax] = std::minmax_element(image.pollPeriods.begin(), image.pollPeriods.end());
    if (absDiff(*hMin, *mMin) > limits_.step || absDiff(*hMax, *mMax) > limits_.step) {
      fail("polls of 0xC6 follow each other every " + formatDuration(*hMin) + " to " + formatDuration(*hMax) +
           " on the host build, every " + formatDuration(*mMin) + " to " + formatDuration(*mMax) +
           " on the image");
    }
  }

 private:
  const CompareLimits& limits_;
  Comparison& out_;
};

}  // namespace

std::string describe(const Event& e) {
  std::ostringstream s;
  s << board::eventTypeName(e.body);
  const auto bytes = [&s](const board::Bytes& b) {
    if (!b.empty()) {
      s << " [" << hexBytes(b) << ']';
    }
  };
  // The visitor has no catch-all, so a new event type does not compile until it gets a case here.
  std::visit(board::Overloaded{
                 [&](const ev::Frame& f) {
                   // Indexed by the frame's kind, so the order has to follow the enumerators of
                   // `FrameKind`.
                   const char* kinds[] = {"read", "write", "malformed"};
                   s << ' ' << kinds[static_cast<int>(f.kind)];
                   char fields[32];
                   // A missing register or value prints as 0x00, the same as a real zero; the
                   // bytes that follow tell them apart.
                   std::snprintf(fields, sizeof fields, " reg 0x%02X value 0x%02X",
                                 static_cast<unsigned>(f.reg.value_or(0)),
                                 static_cast<unsigned>(f.value.value_or(0)));
                   s << fields;
                   bytes(f.bytes);
                 },
                 [&](const ev::Answer& a) { bytes(a.bytes); },
                 [&](const ev::Packet& p) { bytes(p.bytes); },
                 [&](const ev::Unsolicited& u) { bytes(u.bytes); },
                 [&](const ev::Led& l) { s << " level " << (l.on ? 1 : 0); },
                 [&](const ev::CmdPin& p) { s << " level " << (p.level ? 1 : 0); },
                 [&](const ev::CmdResp& p) { s << " level " << (p.level ? 1 : 0); },
                 [](const ev::Edge&) {},
                 [&](const ev::HostByte& h) { bytes({h.byte}); },
                 [&](const ev::LineError& l) { s << " \"" << l.text << '"'; },
                 [&](const ev::Halt& h) {
                   s << " kind " << board::haltKindName(h.kind) << " code " << h.code << " \"" << h.what
                     << '"';
                 },
                 [&](const ev::Violation& v) {
                   s << " \"" << v.what << '"';
                   bytes(v.bytes);
                 },
                 [&](const ev::StrayAccess& a) { s << " \"" << board::describeStray(a) << '"'; },
             },
             e.body);
  return s.str();
}

Comparison compareRuns(const std::vector<Event>& host, Cycles hostEnd, const std::vector<Event>& image,
                       Cycles imageEnd, const CompareLimits& limits) {
  Comparison out;
  const Side h = reduce(host);
  const Side m = reduce(image);
  // Set before any check, so the counts are there even when the comparison fails early.
  out.figures.leftOutHost = h.leftOut;
  out.figures.leftOutImage = m.leftOut;
  Checker check(limits, out);
  check.compareFirmware(h, m);
  check.compareEnds(h.kept, hostEnd, m.kept, imageEnd, "firmware");
  check.compareScenario(h, m);
  check.compareEnds(h.scenario, hostEnd, m.scenario, imageEnd, "scenario");
  check.comparePolls(h, m);
  out.same = !check.failed();
  return out;
}

}  // namespace tw::sim::testing
