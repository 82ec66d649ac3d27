#include "tw/sim/event_log.h"

#include <nlohmann/json.hpp>

namespace tw::sim {

namespace {

using Json = nlohmann::ordered_json;

Json head(Cycles t, std::string_view type) {
  Json j;
  j["t"] = board::toSeconds(t);
  j["cycle"] = t;
  j["type"] = type;
  return j;
}

const char* frameKind(board::FrameKind k) {
  switch (k) {
    case board::FrameKind::Read:
      return "read";
    case board::FrameKind::Write:
      return "write";
    case board::FrameKind::Malformed:
      return "malformed";
  }
  return "malformed";
}

}  // namespace

void EventLog::onEvent(const board::Event& e) {
  using board::EventType;
  Json j = head(e.t, board::eventTypeName(e.type));
  switch (e.type) {
    case EventType::Frame:
      j["bytes"] = e.bytes;
      j["kind"] = frameKind(e.kind);
      if (e.reg >= 0) {
        j["reg"] = e.reg;
      }
      if (e.value >= 0) {
        j["value"] = e.value;
      }
      break;
    case EventType::Answer:
    case EventType::Packet:
    case EventType::Unsolicited:
      j["bytes"] = e.bytes;
      break;
    case EventType::Led:
      j["on"] = e.level == 1;
      break;
    case EventType::CmdPin:
    case EventType::CmdResp:
      j["level"] = e.level;
      break;
    case EventType::Edge:
      break;
    case EventType::Host:
      j["byte"] = e.bytes.empty() ? 0 : e.bytes.front();
      break;
    case EventType::LineError:
      j["text"] = e.text;
      break;
    case EventType::Halt:
      j["kind"] = std::string(board::haltKindName(static_cast<board::HaltKind>(e.level)));
      j["what"] = e.text;
      j["code"] = static_cast<std::uint32_t>(e.value);
      break;
    case EventType::Violation:
      j["what"] = e.text;
      j["bytes"] = e.bytes;
      break;
    case EventType::Expect:
      j["name"] = e.text;
      j["ok"] = e.level == 1;
      break;
  }
  out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void EventLog::onExpect(const ExpectResult& r, Cycles t) {
  Json j = head(t, "expect");
  j["name"] = r.name;
  j["ok"] = r.ok;
  j["wanted"] = r.wanted;
  j["got"] = r.got;
  if (r.implicit) {
    j["implicit"] = true;
  }
  out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace tw::sim
