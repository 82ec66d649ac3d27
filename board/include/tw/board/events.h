// What happened on the board, as the timeline, the event log and the
// scenario expectations see it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tw/board/time.h"

namespace tw::board {

enum class EventType : std::uint8_t {
  Frame,        // a frame the firmware sent, as the module took it (bytes, decoded fields)
  Answer,       // bytes the module sent in answer to a frame
  Packet,       // bytes the module delivered as an over-the-air packet
  Unsolicited,  // bytes the module sent unasked
  Led,          // ACKLed changed (level)
  CmdPin,       // Cmd_pin changed (level)
  CmdResp,      // CmdResp changed (level)
  Edge,         // a rising edge on ExIsr
  Host,         // one byte the host PC received (bytes[0])
  LineError,    // a character on a line that its receiver did not understand (text)
  Halt,         // the run stopped on a halt, hang or fault (text; level = HaltKind)
  Violation,    // a breach of a peer's contract (text: what; bytes: the bytes involved)
  Expect,       // an expectation settled (text = name, level = ok)
};

std::string_view eventTypeName(EventType t);

enum class FrameKind : std::uint8_t { Read, Write, Malformed };

struct Event {
  Cycles t = 0;
  EventType type = EventType::Frame;
  std::vector<std::uint8_t> bytes;
  int level = -1;
  std::string text;
  // Frames: what the module made of it.
  FrameKind kind = FrameKind::Malformed;
  int reg = -1;
  int value = -1;
};

// A breach of a contract at `t`, as models and the board report it.
Event violationEvent(Cycles t, std::string what, std::vector<std::uint8_t> bytes = {});

// A fan-out of event listeners; the board owns one.
class EventBus {
 public:
  void listen(std::function<void(const Event&)> fn) { listeners_.push_back(std::move(fn)); }
  void emit(const Event& e) const {
    for (const auto& fn : listeners_) {
      fn(e);
    }
  }

 private:
  std::vector<std::function<void(const Event&)>> listeners_;
};

}  // namespace tw::board
