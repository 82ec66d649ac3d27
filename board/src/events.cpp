/*
 * Turns events into text: a name for each halt kind and each kind of event body, and a phrase for
 * an access that no register could take. It also builds the event that carries a violation. The
 * functions keep no state between calls and can be called in any order.
 */
#include "tw/board/events.h"

#include <cstdio>

#include "tw/board/hex.h"

namespace tw::board {

std::string_view haltKindName(HaltKind kind) {
  switch (kind) {
    case HaltKind::Breakpoint:
      return "breakpoint";
    case HaltKind::Hang:
      return "hang";
    case HaltKind::Fault:
      return "fault";
  }
  // Reached for a value outside the three enumerators above; with no default in the switch, a
  // compiler that checks enums can report a kind left out.
  return "halt";
}

std::string_view eventTypeName(const EventBody& body) {
  // There is no catch-all lambda, so a new alternative in EventBody needs its own line here before
  // this compiles.
  return std::visit(Overloaded{
                        [](const ev::Frame&) { return std::string_view("frame"); },
                        [](const ev::Answer&) { return std::string_view("answer"); },
                        [](const ev::Packet&) { return std::string_view("packet"); },
                        [](const ev::Unsolicited&) { return std::string_view("unsolicited"); },
                        [](const ev::Led&) { return std::string_view("led"); },
                        [](const ev::CmdPin&) { return std::string_view("cmd_pin"); },
                        [](const ev::CmdResp&) { return std::string_view("cmdresp"); },
                        [](const ev::Edge&) { return std::string_view("edge"); },
                        [](const ev::HostByte&) { return std::string_view("host"); },
                        [](const ev::LineError&) { return std::string_view("line_error"); },
                        [](const ev::Halt&) { return std::string_view("halt"); },
                        [](const ev::Violation&) { return std::string_view("violation"); },
                        [](const ev::StrayAccess&) { return std::string_view("stray_access"); },
                    },
                    body);
}

std::string describeStray(const ev::StrayAccess& s) {
  char buf[96];
  if (s.write) {
    // Four bits make one hex digit, so width / 4 pads the value: 0x1F written with 16 bits comes
    // out as 0x001F.
    std::snprintf(buf, sizeof buf, "write of 0x%0*X (%u bits) to ", static_cast<int>(s.width / 4), s.value,
                  s.width);
  } else {
    std::snprintf(buf, sizeof buf, "read (%u bits) of ", s.width);
  }
  std::string out = buf + hex(s.addr) + " in " + s.device;
  if (s.reg) {
    out += ": " + *s.reg + (s.write ? " takes no writes" : " takes no reads");
  } else {
    out += s.width == 8 ? ": no register there" : ": touches bytes no register holds";
  }
  return out;
}

Event violationEvent(Cycles t, std::string what, Bytes bytes) {
  return Event{t, ev::Violation{std::move(what), std::move(bytes)}};
}

}  // namespace tw::board
