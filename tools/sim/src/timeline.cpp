/*
 * Turns the events of a run into a readable list of lines in time order. Each event becomes an
 * entry in a queue, and some stay open until a later event supplies their text: a frame waits for
 * its answer, an LED pulse for its end. Only finished entries at the front leave the queue, so an
 * open one holds back all that follow it. They then pass through a one-entry buffer that merges
 * repeats before printing. The end of the run closes what is still open and empties both stages.
 */
#include "tw/sim/timeline.h"

#include <cstdio>

#include "tw/sim/duration.h"
#include "tw/sim/text.h"

namespace tw::sim {

using board::Event;
using board::FrameKind;

namespace {

std::string milliseconds(Cycles t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms",
                static_cast<double>(t) / static_cast<double>(board::kCyclesPerMs));
  return buf;
}

}  // namespace

// The reference must stay valid while other entries come and go, since frame_, configMark_ and
// led_ keep pointers to open entries. An entry whose done is false is not popped, so such a
// pointer holds until its owner sets done, and must be cleared then.
Timeline::Entry& Timeline::add(Cycles t, Kind kind, std::string text, bool done) {
  pending_.push_back(Entry{t, kind, std::move(text), done, false, 1, t});
  return pending_.back();
}

// Decides the line reserved when the last configuration write was answered. Only the progress
// tracker's later state tells whether the configuration really completed, so the text is chosen
// here and not at the answer.
void Timeline::settleConfigMark() {
  if (configMark_ == nullptr) {
    return;
  }
  if (progress_.stats().configuredAt) {
    // The firmware's view, and where the module did not go along with it.
    const std::vector<std::uint8_t> missed =
        module_ == nullptr ? std::vector<std::uint8_t>{}
                           : configNotCarriedOut(*module_, static_cast<unsigned>(kConfigWrites.size()));
    configMark_->text = missed.empty() ? std::string("configuration done: all 8 writes acknowledged")
                                       : "configuration done as the firmware sees it: 8 writes taken as "
                                         "acknowledged; " +
                                             notCarriedOutText(missed);
  } else {
    // The configuration did not complete after all: the entry is still marked done so that the
    // queue can move on, and emit drops it.
    configMark_->skip = true;
  }
  configMark_->done = true;
  configMark_ = nullptr;
}

// Completes the open frame's line with its answer, or says that none came.
void Timeline::finishFrame(const std::vector<std::uint8_t>* answer, const char* missing) {
  if (frame_.entry == nullptr) {
    return;
  }
  frame_.entry->text =
      transactionLabel(frame_.frame, answer, missing) + "  [" + hexBytes(frame_.frame.bytes) + "]";
  frame_.entry->done = true;
  // With the frame closed, a second answer counts as one to nothing asked.
  frame_ = OpenFrame{};
}

void Timeline::onEvent(const Event& e) {
  namespace ev = board::ev;
  // Goes first, so the stats read by the handlers below already include this event.
  progress_.onEvent(e);
  std::visit(board::Overloaded{
                 [&](const ev::Frame& f) {
                   // A new frame means the previous one got no answer. It must be closed before
                   // frame_ is overwritten, or its entry would never be done and would block the
                   // queue.
                   finishFrame(nullptr, "(no answer)");
                   settleConfigMark();
                   frame_ = OpenFrame{&add(e.t, Kind::Frame, {}, false), f};
                 },
                 [&](const ev::Answer& a) {
                   const ev::Frame& f = frame_.frame;
                   // True for the answer to the last configuration write while the tracker still
                   // counts one write short: with 8 writes, when 7 are done. The mark is queued
                   // here to hold its place in time and is settled at the next frame or at the
                   // end.
                   if (frame_.entry != nullptr && !progress_.stats().configuredAt &&
                       progress_.stats().configWritesDone + 1 == kConfigWrites.size() &&
                       f.kind == FrameKind::Write && f.reg == kConfigWrites.back().first &&
                       f.value == kConfigWrites.back().second) {
                     // If the last write is sent and answered again, the earlier mark is closed
                     // first, as its pointer is about to be replaced.
                     settleConfigMark();
                     configMark_ = &add(e.t, Kind::Other, {}, false);
                   }
                   if (frame_.entry != nullptr) {
                     finishFrame(&a.bytes, "(empty answer)");
                   } else {
                     add(e.t, Kind::Other, "module answered nothing asked: " + hexBytes(a.bytes), true);
                   }
                 },
                 [&](const ev::Packet& p) {
                   std::string text = "packet " + hexBytes(p.bytes) + "  \"" + asText(p.bytes) + "\"";
                   if (p.bytes.size() != board::kPacketSize) {
                     text += "  (" + std::to_string(p.bytes.size()) + " bytes)";
                   }
                   add(e.t, Kind::Other, std::move(text), true);
                 },
                 [&](const ev::Unsolicited& u) { add(e.t, Kind::Other, unaskedLabel(u), true); },
                 [&](const ev::Led& l) {
                   // The entry keeps the time the LED went on, and its text follows when the LED
                   // goes off: on at 100 ms and off at 150 ms reads "LED pulse 50.0 ms". An off
                   // without an on before it is ignored.
                   if (l.on) {
                     led_ = &add(e.t, Kind::Other, {}, false);
                   } else if (led_ != nullptr) {
                     led_->text = "LED pulse " + milliseconds(e.t - led_->t);
                     led_->done = true;
                     led_ = nullptr;
                   }
                 },
                 [&](const ev::Edge&) { add(e.t, Kind::Edge, "edge on ExIsr", true); },
                 [&](const ev::HostByte& h) { add(e.t, Kind::Host, hexBytes({h.byte}), true); },
                 [&](const ev::LineError& l) { add(e.t, Kind::Other, "line error: " + l.text, true); },
                 [&](const ev::Halt& h) {
                   add(e.t, Kind::Other,
                       "HALT (" + std::string(board::haltKindName(h.kind)) + "): " + h.what +
                           (h.where.empty() ? "" : ", in " + h.where),
                       true);
                 },
                 [&](const ev::Violation& v) {
                   std::string text = "VIOLATION: " + v.what;
                   if (!v.bytes.empty()) {
                     text += "  [" + hexBytes(v.bytes) + "]";
                   }
                   add(e.t, Kind::Other, std::move(text), true);
                 },
                 [&](const ev::StrayAccess& s) {
                   add(e.t, Kind::Other, "STRAY ACCESS: " + board::describeStray(s), true);
                 },
                 // Pin levels are for the waveform and the event log.
                 [](const ev::CmdPin&) {},
                 [](const ev::CmdResp&) {},
             },
             e.body);
  flush();
}

void Timeline::onEnd(Cycles /*end*/) {
  // Must precede settleConfigMark, which reads the tracker's stats.
  progress_.finish(board::RunResult{});
  settleConfigMark();
  finishFrame(nullptr, "(no answer before the end)");
  if (led_ != nullptr) {
    led_->text = "LED on (still lit at the end)";
    led_->done = true;
    led_ = nullptr;
  }
  flush();
  // The last line is still in the buffer, as no further line came to push it out.
  if (held_) {
    print(*held_);
    held_.reset();
  }
  out_.flush();
}

void Timeline::flush() {
  // Stops at the first open entry even if later ones are done: an edge that comes while a frame
  // awaits its answer is printed after that frame.
  while (!pending_.empty() && pending_.front().done) {
    emit(std::move(pending_.front()));
    pending_.pop_front();
  }
}

// Repeats of the same line (the idle poll of 0xC6, an edge storm) become one
// line with a count; bytes to the host PC in a row share a line.
void Timeline::emit(Entry e) {
  // Leaves before the buffer is touched, so equal lines on both sides of a dropped entry still
  // merge.
  if (e.skip) {
    return;
  }
  if (held_) {
    if (held_->kind == Kind::Host && e.kind == Kind::Host) {
      held_->text += " " + e.text;
      held_->lastT = e.t;
      ++held_->repeats;
      return;
    }
    // Times are not compared: three equal lines become one with the first one's time, a count of 3
    // and the third one's time as the last.
    if (held_->kind == e.kind && held_->kind != Kind::Host && held_->text == e.text) {
      held_->lastT = e.t;
      ++held_->repeats;
      return;
    }
    print(*held_);
  }
  held_ = std::move(e);
}

void Timeline::print(const Entry& e) {
  out_ << formatTimestamp(e.t) << " s  ";
  // The count is not shown for host bytes, since each merged byte already stands in the text.
  if (e.kind == Kind::Host) {
    out_ << "host PC received " << e.text;
  } else {
    // Halts name code from the image, which may hold anything.
    writeClean(out_, e.text);
    if (e.repeats > 1) {
      out_ << "  (" << formatCount(e.repeats) << " times, the last at " << formatSeconds(e.lastT) << " s)";
    }
  }
  out_ << '\n';
}

}  // namespace tw::sim
