/*
 * Builds a run's statistics from the board's events and puts halt, stray and register records into
 * words. Recorder::onEvent counts the events and keeps three pieces of state between them: the
 * frame awaiting its answer, the configuration pair being attempted, and the delivery that LED
 * pulses are credited to. Each frame passes through configFrame, which moves the configuration
 * forward one pair at a time. After the last event, finish merges in the run's result and may
 * still complete the last pair, so finishModule, which reads the number of pairs done, belongs
 * after it.
 */
#include "tw/sim/stats.h"

#include <algorithm>
#include <cstdio>

#include "tw/board/hex.h"
#include "tw/sim/duration.h"

namespace tw::sim {

using board::Event;

std::string describeHalt(const board::HaltRecord& h) {
  std::string out = std::string(board::haltKindName(h.kind)) + " at " + formatTime(h.t) + ": " + h.what;
  if (!h.where.empty()) {
    out += ", in " + h.where;
  }
  if (h.count > 1) {
    out += "  (" + formatCount(h.count) + " times, the last at " + formatTime(h.lastT) + ")";
  }
  return out;
}

std::string describeStray(const board::StrayRecord& r) {
  std::string out = "at " + formatTime(r.t) + ": " + board::describeStray(r.first);
  if (r.count > 1) {
    out += "  (" + formatCount(r.count) + " times, the last at " + formatTime(r.lastT) + ")";
  }
  return out;
}

// An empty list gives an empty string, so a caller can append the text without a check of its own.
std::string notCarriedOutText(const std::vector<std::uint8_t>& regs) {
  if (regs.empty()) {
    return {};
  }
  std::string out = regs.size() == 1 ? "the module did not carry out the write of "
                                     : "the module did not carry out the writes of ";
  for (std::size_t i = 0; i < regs.size(); ++i) {
    // For three registers the separators are nothing, a comma, then "and"; for two, the second
    // already has i + 1 equal to the size and gets "and".
    out += (i == 0 ? "" : i + 1 == regs.size() ? " and " : ", ") + board::hexByte(regs[i]);
  }
  return out;
}

// Looks only at the pairs the firmware has finished with, and asks by register, not by value: one
// write carried out to that register is enough to keep it off the list.
std::vector<std::uint8_t> configNotCarriedOut(const board::RadioModule& module, unsigned pairsDone) {
  std::vector<std::uint8_t> out;
  for (unsigned k = 0; k < pairsDone && k < kConfigWrites.size(); ++k) {
    if (module.writesCarriedOut(kConfigWrites.at(k).first) == 0) {
      out.push_back(kConfigWrites.at(k).first);
    }
  }
  return out;
}

bool isGreeting(const std::vector<std::uint8_t>& packet) {
  static constexpr std::uint8_t kHello[] = {0x48, 0x45, 0x4C, 0x4C, 0x4F};
  // The first byte is skipped and the next five are compared; the size test comes first because
  // std::equal would otherwise read past the end of a short packet.
  return packet.size() >= 6 && std::equal(std::begin(kHello), std::end(kHello), packet.begin() + 1);
}

// The next frame or the next packet settles a delivery. One still open when the run ends stays
// unsettled, since finish does not close it. While deliveryOpen_ is set the list has an element,
// so back() is valid.
void Recorder::closeDelivery() {
  if (deliveryOpen_) {
    stats_.deliveries.back().settled = true;
    deliveryOpen_ = false;
  }
}

// The bound on pair lets configFrame ask about k + 1 on the last pair and get false, where at()
// would throw.
bool isConfigWrite(const board::ev::Frame& f, std::size_t pair) {
  return f.kind == board::FrameKind::Write && pair < kConfigWrites.size() &&
         f.reg == kConfigWrites.at(pair).first && f.value == kConfigWrites.at(pair).second;
}

// The firmware repeats a pair until it takes the answer as ACK, which may be
// a stale byte of an earlier answer; that it went on to another frame is
// what shows the pair was done in its eyes.
void Recorder::configFrame(Cycles t, const board::ev::Frame& f) {
  const unsigned k = stats_.configWritesDone;
  if (k >= kConfigWrites.size()) {
    return;
  }
  // A repeat of the current pair starts the attempt afresh: its time replaces the earlier one and
  // an earlier ACK no longer counts.
  if (isConfigWrite(f, k)) {
    attempted_ = true;
    attemptAt_ = t;
    attemptAcked_ = false;
    return;
  }
  if (!attempted_) {
    return;
  }
  // Before the last pair, only the write of the next pair proves the current one done, and other
  // frames change nothing. The last pair has no successor, so any frame other than its own repeat
  // completes it.
  const bool last = k + 1 == kConfigWrites.size();
  if (last || isConfigWrite(f, k + 1)) {
    ++stats_.configWritesDone;
    if (last) {
      // The time kept is that of the last attempt or of its answer, not that of the later frame
      // which proved it done.
      stats_.configuredAt = attemptAt_;
    } else {
      // This frame is itself the first attempt at the next pair, so attempted_ stays set. With
      // pair 0 attempted, the write of pair 1 raises the count to 1 and opens the attempt at pair
      // 1 in one step.
      attemptAt_ = t;
      attemptAcked_ = false;
    }
  }
}

void Recorder::onEvent(const Event& e) {
  namespace ev = board::ev;
  std::visit(board::Overloaded{
                 [&](const ev::Frame& f) {
                   // A frame that was never answered is known to be refused only when the next one
                   // starts, so it is counted here, before the flags are reset for the new frame.
                   if (frameOpen_ && !frameAnswered_) {
                     ++stats_.refusals;
                   }
                   frameOpen_ = true;
                   frameAnswered_ = false;
                   configFrame(e.t, f);
                   ++stats_.frames;
                   switch (f.kind) {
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
                 },
                 [&](const ev::Answer& a) {
                   if (!frameOpen_ || frameAnswered_) {
                     return;  // an answer to nothing the firmware asked
                   }
                   frameAnswered_ = true;
                   // An answer with no bytes counts as a refusal, just as one whose first byte is
                   // not the ACK.
                   const bool ack = !a.bytes.empty() && a.bytes.front() == board::kAck;
                   if (!ack) {
                     ++stats_.refusals;
                   }
                   if (attempted_ && stats_.configWritesDone < kConfigWrites.size()) {
                     // The answer to the attempt under way dates it.
                     attemptAt_ = e.t;
                     attemptAcked_ = ack;
                   }
                 },
                 [&](const ev::Packet& p) {
                   closeDelivery();
                   ++stats_.packets;
                   stats_.deliveries.push_back(Delivery{e.t, isGreeting(p.bytes), 0, false});
                   deliveryOpen_ = true;
                 },
                 [&](const ev::Unsolicited& u) { stats_.unsolicitedBytes += u.bytes.size(); },
                 [&](const ev::Led& l) {
                   if (l.on) {
                     ++stats_.ledPulses;
                     ledOnAt_ = e.t;
                     // Pulses belong to the latest packet only until the firmware sends another
                     // frame; from then on they are strays.
                     if (deliveryOpen_) {
                       ++stats_.deliveries.back().pulses;
                     } else {
                       ++stats_.strayPulses;
                     }
                   } else if (ledOnAt_) {
                     // The length runs from the latest switch-on. Clearing ledOnAt_ makes a second
                     // switch-off in a row add nothing.
                     stats_.pulseLengths.push_back(e.t - *ledOnAt_);
                     ledOnAt_.reset();
                   }
                 },
                 [&](const ev::Edge&) { ++stats_.edges; },
                 [&](const ev::HostByte& h) { stats_.hostBytes.push_back(h.byte); },
                 [&](const ev::LineError&) { ++stats_.lineErrors; },
                 [&](const ev::Violation& v) {
                   stats_.violations.push_back({e.t, v.what});
                 },
                 [&](const ev::StrayAccess& s) {
                   // Each event starts as a single occurrence, first and last at the same time;
                   // finish fills in the repeats from the board's own records.
                   stats_.strays.push_back(board::StrayRecord{e.t, s, 1, e.t});
                 },
                 // Pin levels and halts are the board's record; halts come with the run's result.
                 [](const ev::CmdPin&) {},
                 [](const ev::CmdResp&) {},
                 [](const ev::Halt&) {},
             },
             e.body);
}

void Recorder::finish(const board::RunResult& result) {
  stats_.halts = result.halts;
  // The board's records are the events' places, in their order, with the
  // repeats counted.
  for (const board::StrayRecord& r : result.strays) {
    for (board::StrayRecord& mine : stats_.strays) {
      // Time and access together identify a place, so only records that an event already created
      // are updated and none are added.
      if (mine.t == r.t && mine.first == r.first) {
        mine.count = r.count;
        mine.lastT = r.lastT;
      }
    }
  }
  stats_.straysElsewhere = result.straysElsewhere;
  stats_.exitStatus = result.exitStatus;
  stats_.exitAt = result.endTime;
  // The run ended while the firmware waited out its last write, acknowledged.
  if (stats_.configWritesDone + 1 == kConfigWrites.size() && attempted_ && attemptAcked_) {
    // configFrame counts the last pair when a further frame arrives. Here none came, so the ACK is
    // the evidence instead, and an attempt without one stays uncounted.
    ++stats_.configWritesDone;
    stats_.configuredAt = attemptAt_;
  }
}

void Recorder::finishModule(const board::RadioModule& module) {
  stats_.configNotCarriedOut = configNotCarriedOut(module, stats_.configWritesDone);
  for (std::size_t r = 0; r < stats_.moduleRegisters.size(); ++r) {
    stats_.moduleRegisters.at(r) = module.reg(static_cast<std::uint8_t>(r));
  }
}

}  // namespace tw::sim
