#include "tw/sim/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

#include "tw/board/board.h"
#include "tw/sim/duration.h"
#include "tw/sim/labels.h"

namespace tw::sim {

using board::Event;
using board::PinId;

namespace {

// Styles and kinds as the page knows them.
constexpr std::uint8_t kStyleOk = 0;
constexpr std::uint8_t kStyleRefused = 1;
constexpr std::uint8_t kStyleUnanswered = 2;
constexpr std::uint8_t kMarkHalt = 0;
constexpr std::uint8_t kMarkViolation = 1;
constexpr std::uint8_t kMarkFailed = 2;
constexpr std::uint8_t kMarkLineError = 3;
constexpr std::uint8_t kMarkEdge = 4;
constexpr std::uint8_t kMarkUnasked = 5;
constexpr std::uint8_t kMarkStray = 6;

constexpr PinId kPinOrder[] = {PinId::CmdPin, PinId::CmdResp, PinId::AckLed, PinId::ExIsr};
constexpr PinId kLineOrder[] = {PinId::Tx1, PinId::Rx1, PinId::PcTx};

// Repeated strings (the idle poll's label) are written once.
class Strings {
 public:
  std::int64_t id(const std::string& s) {
    const auto [it, added] = ids_.emplace(s, static_cast<std::int64_t>(all_.size()));
    if (added) {
      all_.push_back(s);
    }
    return it->second;
  }
  const std::vector<std::string>& all() const { return all_; }

 private:
  std::map<std::string, std::int64_t> ids_;
  std::vector<std::string> all_;
};

// `</` would end the script element the data sits in.
std::string scriptSafe(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    out += json[i];
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
      out += '\\';
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::size_t> Report::pinIndex(PinId id) {
  for (std::size_t i = 0; i < kPins; ++i) {
    if (kPinOrder[i] == id) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> Report::lineIndex(PinId id) {
  for (std::size_t i = 0; i < kLines; ++i) {
    if (kLineOrder[i] == id) {
      return i;
    }
  }
  return std::nullopt;
}

void Report::onStart(board::Board& board) {
  for (std::size_t i = 0; i < kPins; ++i) {
    initial_[i] = board.pin(kPinOrder[i]).level();
  }
  board.observe(this);
}

void Report::onPin(PinId pin, bool /*level*/, Cycles t) {
  // A pin reports changes only, so a time is all a transition needs.
  if (const auto i = pinIndex(pin)) {
    toggles_[*i].push_back(t);
  }
}

void Report::onSerialChar(PinId line, const board::SerialChar& c) {
  const auto i = lineIndex(line);
  if (!i) {
    return;
  }
  Char ch{c.start, c.end, 0, false};
  if (c.uniformBit > 0) {
    const board::DecodedChar d = board::decodeChar(c, c.uniformBit, 0.3);
    ch.value = d.value;
  }
  chars_[*i].push_back(ch);
}

Cycles Report::startOf(std::size_t line, Cycles end, std::size_t count) const {
  const auto& cs = chars_[line];
  // The last character that ended by `end`, then back to the first of them.
  auto it = std::upper_bound(cs.begin(), cs.end(), end, [](Cycles t, const Char& c) { return t < c.end; });
  const auto have = static_cast<std::size_t>(it - cs.begin());
  if (have == 0 || count == 0) {
    return end;
  }
  return cs[have - std::min(count, have)].start;
}

void Report::closeFrame(const std::vector<std::uint8_t>* answer, Cycles t) {
  if (!frame_.open) {
    return;
  }
  Span s;
  s.start = startOf(0, frame_.end, frame_.frame.bytes.size());
  s.end = answer != nullptr ? t : frame_.end;
  s.label = transactionLabel(frame_.frame, answer, "(no answer)");
  s.detail = "frame " + hexBytes(frame_.frame.bytes) +
             (answer != nullptr ? ", answer " + hexBytes(*answer) : std::string(", no answer"));
  s.style = answer == nullptr || answer->empty() ? kStyleUnanswered
            : acknowledged(answer)               ? kStyleOk
                                                 : kStyleRefused;
  transactions_.push_back(std::move(s));
  frame_ = OpenFrame{};
}

void Report::onEvent(const Event& e) {
  namespace ev = board::ev;
  std::visit(
      board::Overloaded{
          [&](const ev::Frame& f) {
            closeFrame(nullptr, e.t);
            frame_ = OpenFrame{true, f, e.t};
          },
          [&](const ev::Answer& a) {
            if (frame_.open) {
              closeFrame(&a.bytes, e.t);
            } else {
              marks_.push_back({e.t, kMarkUnasked, "module answered nothing asked: " + hexBytes(a.bytes)});
            }
          },
          [&](const ev::Packet& p) {
            packets_.push_back({startOf(1, e.t, p.bytes.size()), e.t,
                                "packet " + hexBytes(p.bytes) + "  \"" + asText(p.bytes) + "\"",
                                std::to_string(p.bytes.size()) + " bytes", kStyleOk});
          },
          [&](const ev::Unsolicited& u) {
            marks_.push_back({e.t, kMarkUnasked, unaskedLabel(u)});
          },
          [&](const ev::Led& l) {
            if (l.on) {
              ledOn_ = e.t;
            } else if (ledOn_) {
              char len[32];
              std::snprintf(len, sizeof len, "%.1f ms",
                            static_cast<double>(e.t - *ledOn_) / static_cast<double>(board::kCyclesPerMs));
              pulses_.push_back({*ledOn_, e.t, std::string("LED pulse ") + len, {}, kStyleOk});
              ledOn_.reset();
            }
          },
          [&](const ev::Edge&) {
            marks_.push_back({e.t, kMarkEdge, "edge on ExIsr"});
          },
          [&](const ev::LineError& l) {
            marks_.push_back({e.t, kMarkLineError, "line error: " + l.text});
            // The character it is about ended at this time, on the line it names.
            for (std::size_t i = 0; i < kLines; ++i) {
              const std::string prefix = std::string(board::pinName(kLineOrder[i])) + ":";
              if (l.text.rfind(prefix, 0) == 0 && !chars_[i].empty()) {
                auto it = std::upper_bound(chars_[i].begin(), chars_[i].end(), e.t,
                                           [](Cycles t, const Char& c) { return t < c.end; });
                if (it != chars_[i].begin()) {
                  std::prev(it)->error = true;
                }
              }
            }
          },
          [&](const ev::Halt& h) {
            marks_.push_back({e.t, kMarkHalt,
                              "HALT (" + std::string(board::haltKindName(h.kind)) + "): " + h.what +
                                  (h.where.empty() ? "" : ", in " + h.where)});
          },
          [&](const ev::Violation& v) {
            marks_.push_back(
                {e.t, kMarkViolation,
                 "VIOLATION: " + v.what + (v.bytes.empty() ? "" : "  [" + hexBytes(v.bytes) + "]")});
          },
          [&](const ev::StrayAccess& s) {
            marks_.push_back({e.t, kMarkStray, "STRAY ACCESS: " + board::describeStray(s)});
          },
          // The lanes take pins and characters from the board's signals.
          [](const ev::CmdPin&) {},
          [](const ev::CmdResp&) {},
          [](const ev::HostByte&) {},
      },
      e.body);
}

void Report::onEnd(Cycles end) {
  closeFrame(nullptr, end);
  if (ledOn_) {
    pulses_.push_back({*ledOn_, end, "LED on (still lit at the end)", {}, kStyleOk});
    ledOn_.reset();
  }
  end_ = end;
}

void Report::onExpect(const ExpectResult& r, Cycles t) {
  results_.push_back(r);
  if (!r.ok) {
    marks_.push_back({t, kMarkFailed, "FAIL " + r.name + ": expected " + r.wanted + ", got " + r.got});
  }
}

void Report::write(std::ostream& out, const std::string& title, const std::string& summary) const {
  using Json = nlohmann::json;
  Strings strings;
  // Times go out as differences from the one before, which keeps them short.
  const auto spans = [&strings](const std::vector<Span>& list) {
    std::vector<std::int64_t> flat;
    flat.reserve(list.size() * 5);
    Cycles prev = 0;
    for (const Span& s : list) {
      flat.push_back(static_cast<std::int64_t>(s.start - prev));
      flat.push_back(static_cast<std::int64_t>(s.end - s.start));
      flat.push_back(strings.id(s.label));
      flat.push_back(strings.id(s.detail));
      flat.push_back(s.style);
      prev = s.start;
    }
    return flat;
  };
  Json data;
  data["title"] = title;
  data["end"] = end_;
  data["hz"] = board::kBusHz;
  Json pins = Json::array();
  for (std::size_t i = 0; i < kPins; ++i) {
    std::vector<std::int64_t> t;
    Cycles prev = 0;
    for (const Cycles c : toggles_[i]) {
      t.push_back(static_cast<std::int64_t>(c - prev));
      prev = c;
    }
    pins.push_back({{"name", board::pinName(kPinOrder[i])}, {"init", initial_[i] ? 1 : 0}, {"t", t}});
  }
  data["pins"] = pins;
  Json lines = Json::array();
  for (std::size_t i = 0; i < kLines; ++i) {
    std::vector<std::int64_t> c;
    c.reserve(chars_[i].size() * 4);
    Cycles prev = 0;
    for (const Char& ch : chars_[i]) {
      c.push_back(static_cast<std::int64_t>(ch.start - prev));
      c.push_back(static_cast<std::int64_t>(ch.end - ch.start));
      c.push_back(ch.value);
      c.push_back(ch.error ? 1 : 0);
      prev = ch.start;
    }
    lines.push_back({{"name", board::pinName(kLineOrder[i])}, {"c", c}});
  }
  data["lines"] = lines;
  data["transactions"] = spans(transactions_);
  data["packets"] = spans(packets_);
  data["pulses"] = spans(pulses_);
  std::vector<Mark> marks = marks_;
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.t < b.t; });
  std::vector<std::int64_t> flatMarks;
  for (const Mark& m : marks) {
    flatMarks.push_back(static_cast<std::int64_t>(m.t));
    flatMarks.push_back(m.kind);
    flatMarks.push_back(strings.id(m.text));
  }
  data["marks"] = flatMarks;
  Json results = Json::array();
  for (const ExpectResult& r : results_) {
    results.push_back(
        {{"name", r.name}, {"ok", r.ok}, {"wanted", r.wanted}, {"got", r.got}, {"implicit", r.implicit}});
  }
  data["expectations"] = results;
  data["strings"] = strings.all();

  const std::string page(reportPageTemplate());
  const std::string json = scriptSafe(data.dump(-1, ' ', false, Json::error_handler_t::replace));
  // The page's placeholders, each once: the title, the summary text, the data.
  const std::pair<std::string_view, std::string> fills[] = {
      {"@TITLE@", htmlEscape(title)}, {"@SUMMARY@", htmlEscape(summary)}, {"@DATA@", json}};
  std::size_t pos = 0;
  for (const auto& [key, value] : fills) {
    const std::size_t at = page.find(key, pos);
    if (at == std::string::npos) {
      break;
    }
    out.write(page.data() + pos, static_cast<std::streamsize>(at - pos));
    out << value;
    pos = at + key.size();
  }
  out.write(page.data() + pos, static_cast<std::streamsize>(page.size() - pos));
}

}  // namespace tw::sim
