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
    case EventType::Expect:
      return "expect";
  }
  return "?";
}

}  // namespace tw::board
