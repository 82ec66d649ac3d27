#include "tw/board/events.h"

namespace tw::board {

std::string_view eventTypeName(EventType t) {
  switch (t) {
    case EventType::Frame:
      return "frame";
    case EventType::Answer:
      return "answer";
    case EventType::Packet:
      return "packet";
    case EventType::Unsolicited:
      return "unsolicited";
    case EventType::Led:
      return "led";
    case EventType::CmdPin:
      return "cmd_pin";
    case EventType::CmdResp:
      return "cmdresp";
    case EventType::Edge:
      return "edge";
    case EventType::Host:
      return "host";
    case EventType::LineError:
      return "line_error";
    case EventType::Halt:
      return "halt";
    case EventType::Violation:
      return "violation";
    case EventType::Expect:
      return "expect";
  }
  return "?";
}

Event violationEvent(Cycles t, std::string what, std::vector<std::uint8_t> bytes) {
  Event e;
  e.t = t;
  e.type = EventType::Violation;
  e.text = std::move(what);
  e.bytes = std::move(bytes);
  return e;
}

}  // namespace tw::board
