#include "tw/sim/stats.h"

#include <algorithm>

#include "tw/sim/duration.h"

namespace tw::sim {

using board::Event;
using board::EventType;

std::string describeHalt(const board::HaltRecord& h) {
  std::string out = std::string(board::haltKindName(h.kind)) + " at " + formatDuration(h.t) + ": " + h.what;
  if (h.count > 1) {
    out += "  (" + formatCount(h.count) + " times, the last at " + formatSeconds(h.lastT) + " s)";
  }
  return out;
}

bool isGreeting(const std::vector<std::uint8_t>& packet) {
  static constexpr std::uint8_t kHello[] = {0x48, 0x45, 0x4C, 0x4C, 0x4F};
  return packet.size() >= 6 && std::equal(std::begin(kHello), std::end(kHello), packet.begin() + 1);
}

void Recorder::closeDelivery() {
  if (deliveryOpen_) {
    stats_.deliveries.back().settled = true;
    deliveryOpen_ = false;
  }
}

bool isConfigWrite(const Event& e, std::size_t pair) {
  return e.kind == board::FrameKind::Write && pair < kConfigWrites.size() &&
         e.reg == kConfigWrites.at(pair).first && e.value == kConfigWrites.at(pair).second;
}

// The firmware repeats a pair until it takes the answer as ACK, which may be
// a stale byte of an earlier answer; that it went on to another frame is
// what shows the pair was done in its eyes.
void Recorder::configFrame(const Event& e) {
  const unsigned k = stats_.configWritesDone;
  if (k >= kConfigWrites.size()) {
    return;
  }
  if (isConfigWrite(e, k)) {
    attempted_ = true;
    attemptAt_ = e.t;
    attemptAcked_ = false;
    return;
  }
  if (!attempted_) {
    return;
  }
  const bool last = k + 1 == kConfigWrites.size();
  if (last || isConfigWrite(e, k + 1)) {
    ++stats_.configWritesDone;
    if (last) {
      stats_.configuredAt = attemptAt_;
    } else {
      attemptAt_ = e.t;
      attemptAcked_ = false;
    }
  }
}

void Recorder::onEvent(const Event& e) {
  switch (e.type) {
    case EventType::Frame:
      if (frame_.valid && !frame_.answered) {
        ++stats_.refusals;
      }
      frame_ = OpenFrame{true, false, e.kind, e.reg, e.value};
      configFrame(e);
      ++stats_.frames;
      switch (e.kind) {
        case board::FrameKind::Read:
          ++stats_.reads;
          break;
        case board::FrameKind::Write:
          ++stats_.writes;
          break;
        case board::FrameKind::Malformed:
          ++stats_.malformed;
          break;
      }
      closeDelivery();
      break;
    case EventType::Answer: {
      if (!frame_.valid || frame_.answered) {
        break;  // an answer to nothing the firmware asked
      }
      frame_.answered = true;
      const bool ack = !e.bytes.empty() && e.bytes.front() == board::kAck;
      if (!ack) {
        ++stats_.refusals;
      }
      if (attempted_ && stats_.configWritesDone < kConfigWrites.size()) {
        // The answer to the attempt under way dates it.
        attemptAt_ = e.t;
        attemptAcked_ = ack;
      }
      break;
    }
    case EventType::Packet:
      closeDelivery();
      ++stats_.packets;
      stats_.deliveries.push_back(Delivery{e.t, isGreeting(e.bytes), 0, false});
      deliveryOpen_ = true;
      break;
    case EventType::Unsolicited:
      stats_.unsolicitedBytes += e.bytes.size();
      break;
    case EventType::Led:
      if (e.level == 1) {
        ++stats_.ledPulses;
        ledOnAt_ = e.t;
        if (deliveryOpen_) {
          ++stats_.deliveries.back().pulses;
        } else {
          ++stats_.strayPulses;
        }
      } else if (ledOnAt_) {
        stats_.pulseLengths.push_back(e.t - *ledOnAt_);
        ledOnAt_.reset();
      }
      break;
    case EventType::Edge:
      ++stats_.edges;
      break;
    case EventType::Host:
      if (!e.bytes.empty()) {
        stats_.hostBytes.push_back(e.bytes.front());
      }
      break;
    case EventType::LineError:
      ++stats_.lineErrors;
      break;
    case EventType::Violation:
      stats_.violations.push_back({e.t, e.text});
      break;
    default:
      break;
  }
}

void Recorder::finish(const board::RunResult& result) {
  stats_.halts = result.halts;
  // The run ended while the firmware waited out its last write, acknowledged.
  if (stats_.configWritesDone + 1 == kConfigWrites.size() && attempted_ && attemptAcked_) {
    ++stats_.configWritesDone;
    stats_.configuredAt = attemptAt_;
  }
}

}  // namespace tw::sim
