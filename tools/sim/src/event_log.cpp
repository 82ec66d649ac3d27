#include "tw/sim/event_log.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

#include "tw/board/radio_module.h"
#include "tw/sim/text.h"

namespace tw::sim {

namespace {

// Each line is written straight into a buffer, in the field order and the
// number and string forms the JSON library gives (its compact dump), so
// that logs read the same as ever while a line costs a fraction of building
// an object.
using Buffer = fmt::memory_buffer;

void put(Buffer& b, std::string_view s) { b.append(s.data(), s.data() + s.size()); }

void putUnsigned(Buffer& b, std::uint64_t v) {
  const fmt::format_int text(v);
  b.append(text.data(), text.data() + text.size());
}

void putBool(Buffer& b, bool v) { put(b, v ? "true" : "false"); }

bool plain(std::string_view s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

void putString(Buffer& b, std::string_view s) {
  if (plain(s)) {
    b.push_back('"');
    put(b, s);
    b.push_back('"');
    return;
  }
  // Escapes, text beyond ASCII and what is not UTF-8 are rare: the text is
  // made valid as every output makes it, and the library writes it.
  put(b, nlohmann::json(cleanText(s)).dump());
}

// Every byte value's decimal digits, for the byte lists every line of a
// frame, an answer or a packet has.
struct ByteText {
  std::array<char, 3> digits;
  std::uint8_t size;
};
constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    ByteText& x = t[v];
    if (v >= 100) {
      x = {{static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
            static_cast<char>('0' + v % 10)},
           3};
    } else if (v >= 10) {
      x = {{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), '\0'}, 2};
    } else {
      x = {{static_cast<char>('0' + v), '\0', '\0'}, 1};
    }
  }
  return t;
}();
static_assert(kByteTexts[0].size == 1 && kByteTexts[0].digits[0] == '0');
static_assert(kByteTexts[255].size == 3 && kByteTexts[255].digits[2] == '5');

void putBytes(Buffer& b, const board::Bytes& bytes) {
  // Written in place: at most four characters a byte and the brackets.
  const std::size_t start = b.size();
  b.resize(start + 4 * bytes.size() + 2);
  char* const first = b.data() + start;
  char* p = first;
  *p++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      *p++ = ',';
    }
    const ByteText& x = kByteTexts[bytes[i]];
    p = std::copy_n(x.digits.begin(), x.size, p);
  }
  *p++ = ']';
  b.resize(start + static_cast<std::size_t>(p - first));
}

// `,"name":`, in one piece (names are short).
void field(Buffer& b, std::string_view name) {
  std::array<char, 40> text{};
  if (name.size() + 4 > text.size()) {
    b.push_back(',');
    b.push_back('"');
    put(b, name);
    put(b, "\":");
    return;
  }
  text[0] = ',';
  text[1] = '"';
  char* p = std::copy(name.begin(), name.end(), text.data() + 2);
  *p++ = '"';
  *p++ = ':';
  b.append(text.data(), p);
}

// What follows the cycle count, by event kind: `,"type":"name"` with the
// board's name of each kind, made once, by the kind's index.
template <std::size_t... I>
std::array<std::string, sizeof...(I)> makeTypeFields(std::index_sequence<I...> /*kinds*/) {
  const auto one = [](const board::EventBody& body) {
    return ",\"type\":\"" + std::string(board::eventTypeName(body)) + "\"";
  };
  return {one(board::EventBody(std::in_place_index<I>))...};
}

std::string_view typeField(const board::EventBody& body) {
  static const auto fields =
      makeTypeFields(std::make_index_sequence<std::variant_size_v<board::EventBody>>());
  return fields[body.index()];
}

void head(Buffer& b, std::string_view time, std::string_view typeField) {
  b.clear();
  put(b, time);
  put(b, typeField);
}

void finish(Buffer& b, std::ostream& out) {
  put(b, "}\n");
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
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

EventLog::EventLog(std::ostream& out) : out_(out) {}

EventLog::~EventLog() = default;

void EventLog::onEvent(const board::Event& e) {
  namespace ev = board::ev;
  Buffer& b = line_;
  head(b, timeFields(e.t), typeField(e.body));
  std::visit(board::Overloaded{
                 [&](const ev::Frame& f) {
                   field(b, "bytes");
                   putBytes(b, f.bytes);
                   field(b, "kind");
                   putString(b, frameKind(f.kind));
                   if (f.reg) {
                     field(b, "reg");
                     putUnsigned(b, *f.reg);
                   }
                   // A read carries no value: the value is in its answer.
                   if (f.value && f.kind == board::FrameKind::Write) {
                     field(b, "value");
                     putUnsigned(b, *f.value);
                   }
                   unanswered_.assign(f.bytes.begin(), f.bytes.end());
                   awaitingAnswer_ = true;
                 },
                 [&](const ev::Answer& a) {
                   field(b, "bytes");
                   putBytes(b, a.bytes);
                   field(b, "ack");
                   putBool(b, !a.bytes.empty() && a.bytes.front() == board::kAck);
                   // The module answers frames in their order, so an answer is
                   // the latest frame's until that one has had its answer.
                   field(b, "frame");
                   if (awaitingAnswer_) {
                     putBytes(b, unanswered_);
                     awaitingAnswer_ = false;
                   } else {
                     put(b, "null");
                   }
                 },
                 [&](const ev::Packet& p) {
                   field(b, "bytes");
                   putBytes(b, p.bytes);
                 },
                 [&](const ev::Unsolicited& u) {
                   field(b, "bytes");
                   putBytes(b, u.bytes);
                   if (u.beforeAnswer) {
                     field(b, "before_answer");
                     putBool(b, true);
                   }
                 },
                 [&](const ev::Led& l) {
                   field(b, "on");
                   putBool(b, l.on);
                 },
                 [&](const ev::CmdPin& p) {
                   field(b, "level");
                   put(b, p.level ? "1" : "0");
                 },
                 [&](const ev::CmdResp& p) {
                   field(b, "level");
                   put(b, p.level ? "1" : "0");
                 },
                 [](const ev::Edge&) {},
                 [&](const ev::HostByte& h) {
                   field(b, "byte");
                   putUnsigned(b, h.byte);
                 },
                 [&](const ev::LineError& l) {
                   field(b, "text");
                   putString(b, l.text);
                 },
                 [&](const ev::Halt& h) {
                   field(b, "kind");
                   putString(b, board::haltKindName(h.kind));
                   field(b, "what");
                   putString(b, h.what);
                   field(b, "code");
                   putUnsigned(b, h.code);
                   if (!h.where.empty()) {
                     field(b, "where");
                     putString(b, h.where);
                   }
                 },
                 [&](const ev::Violation& v) {
                   field(b, "what");
                   putString(b, v.what);
                   field(b, "bytes");
                   putBytes(b, v.bytes);
                 },
                 [&](const ev::StrayAccess& s) {
                   field(b, "device");
                   putString(b, s.device);
                   field(b, "addr");
                   putUnsigned(b, s.addr);
                   field(b, "width");
                   putUnsigned(b, s.width);
                   field(b, "access");
                   putString(b, s.write ? "write" : "read");
                   field(b, "value");
                   putUnsigned(b, s.value);
                   if (s.reg) {
                     field(b, "register");
                     putString(b, *s.reg);
                   }
                 },
             },
             e.body);
  finish(b, out_);
}

std::string_view EventLog::timeFields(Cycles t) {
  // Events come in runs at one time (a frame and CmdResp rising, an answer
  // and CmdResp falling): the time is written once per run.
  if (!timeValid_ || t != timeCycles_) {
    // The library's own shortest round-trip digits, so that every time
    // reads as it always has.
    constexpr std::string_view kTime = "{\"t\":";
    constexpr std::string_view kCycle = ",\"cycle\":";
    char* const first = time_.data();
    char* p = std::copy(kTime.begin(), kTime.end(), first);
    p = nlohmann::detail::to_chars(p, p + kTimeDigits, board::toSeconds(t));
    p = std::copy(kCycle.begin(), kCycle.end(), p);
    const fmt::format_int cycles(t);
    p = std::copy(cycles.data(), cycles.data() + cycles.size(), p);
    timeSize_ = static_cast<std::size_t>(p - first);
    timeCycles_ = t;
    timeValid_ = true;
  }
  return {time_.data(), timeSize_};
}

void EventLog::onExpect(const ExpectResult& r, Cycles t) {
  Buffer& b = line_;
  head(b, timeFields(t), ",\"type\":\"expect\"");
  field(b, "name");
  putString(b, r.name);
  field(b, "ok");
  putBool(b, r.ok);
  field(b, "wanted");
  putString(b, r.wanted);
  field(b, "got");
  putString(b, r.got);
  if (r.implicit) {
    field(b, "implicit");
    putBool(b, true);
  }
  if (!r.registers.empty()) {
    field(b, "registers");
    b.push_back('[');
    for (std::size_t i = 0; i < r.registers.size(); ++i) {
      const RegisterCheck& c = r.registers[i];
      put(b, i == 0 ? "{\"reg\":" : ",{\"reg\":");
      putUnsigned(b, c.reg);
      field(b, "wanted");
      putUnsigned(b, c.wanted);
      field(b, "got");
      putUnsigned(b, c.got);
      b.push_back('}');
    }
    b.push_back(']');
  }
  finish(b, out_);
}

}  // namespace tw::sim
