#include "tw/sim/timeline.h"

#include <cstdio>

#include "tw/sim/duration.h"

namespace tw::sim {

using board::Event;
using board::EventType;
using board::FrameKind;

namespace {

std::string milliseconds(Cycles t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms",
                static_cast<double>(t) / static_cast<double>(board::kCyclesPerMs));
  return buf;
}

}  // namespace

Timeline::Entry& Timeline::add(Cycles t, Kind kind, std::string text, bool done) {
  pending_.push_back(Entry{t, kind, std::move(text), done, false, 1, t});
  return pending_.back();
}

void Timeline::settleConfigMark() {
  if (configMark_ == nullptr) {
    return;
  }
  if (progress_.stats().configuredAt) {
    configMark_->text = "configuration done: all 8 writes acknowledged";
  } else {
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
  frame_.entry->text = transactionLabel(frame_.kind, frame_.reg, frame_.value, answer, missing) + "  [" +
                       hexBytes(frame_.bytes) + "]";
  frame_.entry->done = true;
  frame_ = OpenFrame{};
}

void Timeline::onEvent(const Event& e) {
  progress_.onEvent(e);
  switch (e.type) {
    case EventType::Frame:
      finishFrame(nullptr, "(no answer)");
      settleConfigMark();
      frame_ = OpenFrame{&add(e.t, Kind::Frame, {}, false), e.kind, e.reg, e.value, e.bytes};
      break;
    case EventType::Answer:
      if (frame_.entry != nullptr && !progress_.stats().configuredAt &&
          progress_.stats().configWritesDone + 1 == kConfigWrites.size() && frame_.kind == FrameKind::Write &&
          frame_.reg == kConfigWrites.back().first && frame_.value == kConfigWrites.back().second) {
        settleConfigMark();
        configMark_ = &add(e.t, Kind::Other, {}, false);
      }
      if (frame_.entry != nullptr) {
        finishFrame(&e.bytes, "(empty answer)");
      } else {
        add(e.t, Kind::Other, "module answered nothing asked: " + hexBytes(e.bytes), true);
      }
      break;
    case EventType::Packet: {
      std::string text = "packet " + hexBytes(e.bytes) + "  \"" + asText(e.bytes) + "\"";
      if (e.bytes.size() != board::kPacketSize) {
        text += "  (" + std::to_string(e.bytes.size()) + " bytes)";
      }
      add(e.t, Kind::Other, std::move(text), true);
      break;
    }
    case EventType::Unsolicited:
      add(e.t, Kind::Other,
          "module sent " + std::to_string(e.bytes.size()) + " bytes unasked: " + hexBytes(e.bytes), true);
      break;
    case EventType::Led:
      if (e.level == 1) {
        led_ = &add(e.t, Kind::Other, {}, false);
      } else if (led_ != nullptr) {
        led_->text = "LED pulse " + milliseconds(e.t - led_->t);
        led_->done = true;
        led_ = nullptr;
      }
      break;
    case EventType::Edge:
      add(e.t, Kind::Edge, "edge on ExIsr", true);
      break;
    case EventType::Host:
      add(e.t, Kind::Host, hexBytes(e.bytes), true);
      break;
    case EventType::LineError:
      add(e.t, Kind::Other, "line error: " + e.text, true);
      break;
    case EventType::Halt:
      add(e.t, Kind::Other,
          "HALT (" + std::string(board::haltKindName(static_cast<board::HaltKind>(e.level))) + "): " + e.text,
          true);
      break;
    case EventType::Violation: {
      std::string text = "VIOLATION: " + e.text;
      if (!e.bytes.empty()) {
        text += "  [" + hexBytes(e.bytes) + "]";
      }
      add(e.t, Kind::Other, std::move(text), true);
      break;
    }
    default:
      break;  // pin levels are for the waveform and the event log
  }
  flush();
}

void Timeline::onEnd(Cycles /*end*/) {
  progress_.finish(board::RunResult{});
  settleConfigMark();
  finishFrame(nullptr, "(no answer before the end)");
  if (led_ != nullptr) {
    led_->text = "LED on (still lit at the end)";
    led_->done = true;
    led_ = nullptr;
  }
  flush();
  if (held_) {
    print(*held_);
    held_.reset();
  }
  out_.flush();
}

void Timeline::flush() {
  while (!pending_.empty() && pending_.front().done) {
    emit(std::move(pending_.front()));
    pending_.pop_front();
  }
}

// Repeats of the same line (the idle poll of 0xC6, an edge storm) become one
// line with a count; bytes to the host PC in a row share a line.
void Timeline::emit(Entry e) {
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
  if (e.kind == Kind::Host) {
    out_ << "host PC received " << e.text;
  } else {
    out_ << e.text;
    if (e.repeats > 1) {
      out_ << "  (" << formatCount(e.repeats) << " times, the last at " << formatSeconds(e.lastT) << " s)";
    }
  }
  out_ << '\n';
}

}  // namespace tw::sim
