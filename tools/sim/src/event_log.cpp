#include "tw/sim/event_log.h"

#include <nlohmann/json.hpp>

#include "tw/board/radio_module.h"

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
  namespace ev = board::ev;
  Json j = head(e.t, board::eventTypeName(e.body));
  std::visit(board::Overloaded{
                 [&](const ev::Frame& f) {
                   j["bytes"] = f.bytes;
                   j["kind"] = frameKind(f.kind);
                   if (f.reg) {
                     j["reg"] = *f.reg;
                   }
                   // A read carries no value: the value is in its answer.
                   if (f.value && f.kind == board::FrameKind::Write) {
                     j["value"] = *f.value;
                   }
                   unanswered_ = f.bytes;
                 },
                 [&](const ev::Answer& a) {
                   j["bytes"] = a.bytes;
                   j["ack"] = !a.bytes.empty() && a.bytes.front() == board::kAck;
                   // The module answers frames in their order, so an answer is
                   // the latest frame's until that one has had its answer.
                   if (unanswered_) {
                     j["frame"] = *unanswered_;
                     unanswered_.reset();
                   } else {
                     j["frame"] = nullptr;
                   }
                 },
                 [&](const ev::Packet& p) { j["bytes"] = p.bytes; },
                 [&](const ev::Unsolicited& u) { j["bytes"] = u.bytes; },
                 [&](const ev::Led& l) { j["on"] = l.on; },
                 [&](const ev::CmdPin& p) { j["level"] = p.level ? 1 : 0; },
                 [&](const ev::CmdResp& p) { j["level"] = p.level ? 1 : 0; },
                 [](const ev::Edge&) {},
                 [&](const ev::HostByte& h) { j["byte"] = h.byte; },
                 [&](const ev::LineError& l) { j["text"] = l.text; },
                 [&](const ev::Halt& h) {
                   j["kind"] = std::string(board::haltKindName(h.kind));
                   j["what"] = h.what;
                   j["code"] = h.code;
                   if (!h.where.empty()) {
                     j["where"] = h.where;
                   }
                 },
                 [&](const ev::Violation& v) {
                   j["what"] = v.what;
                   j["bytes"] = v.bytes;
                 },
                 [&](const ev::StrayAccess& s) {
                   j["device"] = s.device;
                   j["addr"] = s.addr;
                   j["width"] = s.width;
                   j["access"] = s.write ? "write" : "read";
                   j["value"] = s.value;
                   if (s.reg) {
                     j["register"] = *s.reg;
                   }
                 },
             },
             e.body);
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
