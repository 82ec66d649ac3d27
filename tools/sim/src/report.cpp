/*
 * Records one run through the board's callbacks and writes it as data into an HTML page template.
 * Pin changes and characters are stored as they come, while a transaction or an LED pulse is held
 * open until a later event closes it. Whatever is recorded during the run passes room(), which
 * ends the recording for good once the limit is reached. onEnd closes what is still open and fixes
 * the end time, so it has to come before write(). Writing streams the lists as compact numbers,
 * with texts replaced by indexes into a table that goes out last.
 */
#include "tw/sim/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "tw/board/board.h"
#include "tw/sim/duration.h"
#include "tw/sim/labels.h"
#include "tw/sim/text.h"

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

// The position of a pin here is its index in initial_ and toggles_ and its place on the page. The
// loops run to kPins, so that count has to match the array.
constexpr PinId kPinOrder[] = {PinId::CmdPin, PinId::CmdResp, PinId::AckLed, PinId::ExIsr};
constexpr PinId kLineOrder[] = {PinId::Tx1, PinId::Rx1, PinId::PcTx};

// Repeated strings (the idle poll's label) are written once.
class Strings {
 public:
  // An id is the position in all_, given in order of first use: "a", "b", "a" yields 0, 1, 0.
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

// The page's data written as it is made, in pieces: a whole run's data as
// one JSON document in memory took several times the page's size.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  // Sends the rest of the buffer, so the output is complete only once the writer is gone.
  ~JsonWriter() { flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void raw(std::string_view s) {
    buf_.append(s.data(), s.data() + s.size());
    flushIfFull();
  }
  void number(std::int64_t v) {
    const fmt::format_int text(v);
    buf_.append(text.data(), text.data() + text.size());
    flushIfFull();
  }
  // A string as valid UTF-8; every `<` escaped, so that nothing in it can
  // end or change the script element the data sits in.
  void string(std::string_view s) {
    // dump() adds the quotes and escapes, and throws on invalid UTF-8, so the text is cleaned
    // first.
    const std::string json = nlohmann::json(cleanText(s)).dump();
    for (const char c : json) {
      if (c == '<') {
        // JSON reads this escape back as the same character, so the page's data is unchanged by
        // it.
        raw("\\u003c");
      } else {
        buf_.push_back(c);
      }
    }
    flushIfFull();
  }
  // Places the commas of the outermost object only, since there is a single first_. Nested objects
  // write their keys through raw(). The name is not escaped.
  void key(std::string_view name) {
    raw(first_ ? "\"" : ",\"");
    first_ = false;
    raw(name);
    raw("\":");
  }
  void flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  void flushIfFull() {
    if (buf_.size() >= kChunk) {
      flush();
    }
  }
  static constexpr std::size_t kChunk = 1 << 16;
  std::ostream& out_;
  fmt::memory_buffer buf_;
  bool first_ = true;
};

// A list of numbers, each item given by `put` (which calls number()), with
// commas between them.
class NumberList {
 public:
  // The brackets follow the object's lifetime: "]" is written by the destructor. A list therefore
  // has to go out of scope before anything is written after it, which is what the bare blocks in
  // writeData are for.
  explicit NumberList(JsonWriter& w) : w_(w) { w_.raw("["); }
  ~NumberList() { w_.raw("]"); }
  NumberList(const NumberList&) = delete;
  NumberList& operator=(const NumberList&) = delete;
  void add(std::int64_t v) {
    if (!first_) {
      w_.raw(",");
    }
    first_ = false;
    w_.number(v);
  }

 private:
  JsonWriter& w_;
  bool first_ = true;
};

}  // namespace

// Empty for a pin that has no lane of its own here, such as a serial line; onPin then drops the
// change.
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

// The starting levels are needed because toggles_ holds times without levels: the level at any
// moment is the first one flipped once per time passed.
void Report::onStart(board::Board& board) {
  for (std::size_t i = 0; i < kPins; ++i) {
    initial_[i] = board.pin(kPinOrder[i]).level();
  }
  board.observe(this);
}

Report::Report(std::size_t maxItems) : maxItems_(maxItems) {}

// Asks for space for one item and takes it if granted. With a limit of 2, the third request sets
// cut_ to its time and is refused, as is every later one. A refusal may clear frame_ and ledOn_,
// so callers must not use either after it.
bool Report::room(Cycles t) {
  if (cut_) {
    return false;
  }
  if (items_ >= maxItems_) {
    // The page ends here. What was under way (a frame waiting for its
    // answer, the LED lit) would read as never finished: it is left out.
    cut_ = t;
    frame_ = OpenFrame{};
    ledOn_.reset();
    return false;
  }
  ++items_;
  return true;
}

void Report::onPin(PinId pin, bool /*level*/, Cycles t) {
  // A pin reports changes only, so a time is all a transition needs.
  if (const auto i = pinIndex(pin); i && room(t)) {
    toggles_[*i].push_back(t);
  }
}

void Report::onSerialChar(PinId line, const board::SerialChar& c) {
  const auto i = lineIndex(line);
  if (!i || !room(c.end)) {
    return;
  }
  Char ch{c.start, c.end, 0, false};
  // Without a uniform bit length the character is not decoded, and its value stays 0.
  if (c.uniformBit > 0) {
    const board::DecodedChar d = board::decodeChar(c, c.uniformBit, 0.3);
    ch.value = d.value;
  }
  chars_[*i].push_back(ch);
}

// Finds where a group of `count` characters began, given when it ended. With characters ending at
// 10, 20 and 30, an end of 25 and a count of 2 lead to the start of the first. Too large a count
// stops at the first character recorded; with none recorded the result is `end`, a span of no
// length. The search relies on characters being stored in order of their end.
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

// Turns the open frame into a transaction and does nothing if none is open. A null answer means
// none came: the span then stops at the frame's end, and `t` serves only the limit. An empty
// answer still stretches the span to `t` but is styled as unanswered.
void Report::closeFrame(const std::vector<std::uint8_t>* answer, Cycles t) {
  if (!frame_.open || !room(t)) {
    return;
  }
  Span s;
  s.start = startOf(0, frame_.end, frame_.frame.bytes.size());
  s.end = answer != nullptr ? t : frame_.end;
  s.at = frame_.end;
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
  if (cut_) {
    return;
  }
  // Marks and packets take room as they come; spans when they close.
  const auto mark = [&](std::uint8_t kind, std::string text) {
    if (room(e.t)) {
      marks_.push_back({e.t, kind, std::move(text)});
    }
  };
  std::visit(
      board::Overloaded{
          [&](const ev::Frame& f) {
            // A new frame proves that the one before it got no answer, so that one is closed
            // first.
            closeFrame(nullptr, e.t);
            frame_ = OpenFrame{true, f, e.t};
          },
          [&](const ev::Answer& a) {
            if (frame_.open) {
              closeFrame(&a.bytes, e.t);
            } else {
              mark(kMarkUnasked, "module answered nothing asked: " + hexBytes(a.bytes));
            }
          },
          [&](const ev::Packet& p) {
            if (!room(e.t)) {
              return;
            }
            packets_.push_back({startOf(1, e.t, p.bytes.size()), e.t, e.t,
                                "packet " + hexBytes(p.bytes) + "  \"" + asText(p.bytes) + "\"",
                                std::to_string(p.bytes.size()) + " bytes", kStyleOk});
          },
          [&](const ev::Unsolicited& u) { mark(kMarkUnasked, unaskedLabel(u)); },
          [&](const ev::Led& l) {
            // A second "on" restarts the pulse, and an "off" with no "on" before it is ignored.
            if (l.on) {
              ledOn_ = e.t;
            } else if (ledOn_ && room(e.t)) {
              char len[32];
              std::snprintf(len, sizeof len, "%.1f ms",
                            static_cast<double>(e.t - *ledOn_) / static_cast<double>(board::kCyclesPerMs));
              pulses_.push_back({*ledOn_, e.t, *ledOn_, std::string("LED pulse ") + len, {}, kStyleOk});
              ledOn_.reset();
            }
          },
          [&](const ev::Edge&) { mark(kMarkEdge, "edge on ExIsr"); },
          [&](const ev::LineError& l) {
            if (!room(e.t)) {
              return;
            }
            marks_.push_back({e.t, kMarkLineError, "line error: " + l.text});
            // The character it is about ended at this time, on the line it names.
            for (std::size_t i = 0; i < kLines; ++i) {
              // The colon belongs to the prefix, so a line whose name merely begins with another's
              // is not taken for it.
              const std::string prefix = std::string(board::pinName(kLineOrder[i])) + ":";
              if (l.text.rfind(prefix, 0) == 0 && !chars_[i].empty()) {
                // Picks the last character that ended by the event's time, which works only if the
                // character was stored before the error event arrived.
                auto it = std::upper_bound(chars_[i].begin(), chars_[i].end(), e.t,
                                           [](Cycles t, const Char& c) { return t < c.end; });
                if (it != chars_[i].begin()) {
                  std::prev(it)->error = true;
                }
              }
            }
          },
          [&](const ev::Halt& h) {
            mark(kMarkHalt, "HALT (" + std::string(board::haltKindName(h.kind)) + "): " + h.what +
                                (h.where.empty() ? "" : ", in " + h.where));
          },
          [&](const ev::Violation& v) {
            mark(kMarkViolation,
                 "VIOLATION: " + v.what + (v.bytes.empty() ? "" : "  [" + hexBytes(v.bytes) + "]"));
          },
          [&](const ev::StrayAccess& s) { mark(kMarkStray, "STRAY ACCESS: " + board::describeStray(s)); },
          // The lanes take pins and characters from the board's signals.
          [](const ev::CmdPin&) {},
          [](const ev::CmdResp&) {},
          [](const ev::HostByte&) {},
      },
      e.body);
}

// Whatever is still open ends with the run: a waiting frame as unanswered, a lit LED as a pulse up
// to `end`.
void Report::onEnd(Cycles end) {
  closeFrame(nullptr, end);
  if (ledOn_ && room(end)) {
    pulses_.push_back({*ledOn_, end, *ledOn_, "LED on (still lit at the end)", {}, kStyleOk});
  }
  ledOn_.reset();
  runEnd_ = end;
  // The page stops at the cut if there was one; runEnd_ keeps the real end so the page can tell
  // both.
  end_ = cut_.value_or(end);
}

void Report::onExpect(const ExpectResult& r, Cycles t) {
  // The verdicts are of the whole run, on the page however much it holds.
  results_.push_back(r);
  // Failure marks take no room from the limit. After a cut they are left out, as the page's time
  // axis ends earlier; the verdict itself is kept above.
  if (!r.ok && !cut_) {
    marks_.push_back({t, kMarkFailed, "FAIL " + r.name + ": expected " + r.wanted + ", got " + r.got});
  }
}

void Report::write(std::ostream& out, const std::string& title, const std::string& summary) const {
  const std::string page(reportPageTemplate());
  // The page's placeholders, each once: the title, the summary text, the data.
  const std::pair<std::string_view, std::string> fills[] = {
      {"@TITLE@", markupText(title)}, {"@SUMMARY@", markupText(summary)}, {"@DATA@", {}}};
  std::size_t pos = 0;
  // The search goes on from the last hit, so the entries must stand in the order of the page. If
  // one is not found, the loop stops and the rest of the page goes out as it is.
  for (const auto& [key, value] : fills) {
    const std::size_t at = page.find(key, pos);
    if (at == std::string::npos) {
      break;
    }
    out.write(page.data() + pos, static_cast<std::streamsize>(at - pos));
    if (key == "@DATA@") {
      // The title is passed unescaped, because the JSON writer does its own escaping.
      writeData(out, title);
    } else {
      out << value;
    }
    pos = at + key.size();
  }
  out.write(page.data() + pos, static_cast<std::streamsize>(page.size() - pos));
}

void Report::writeData(std::ostream& out, const std::string& title) const {
  // Local on purpose of order: its destructor flushes on return, before write() adds the rest of
  // the page behind the data.
  JsonWriter w(out);
  Strings strings;
  // Times go out as differences from the one before, which keeps them short.
  const auto spans = [&](std::string_view name, const std::vector<Span>& list) {
    // Six numbers per span. Spans 100 to 140 and 250 to 300 give starts 100 and 150 and lengths 40
    // and 50; the last number, `at`, counts from the span's own start.
    w.key(name);
    NumberList flat(w);
    Cycles prev = 0;
    for (const Span& s : list) {
      flat.add(static_cast<std::int64_t>(s.start - prev));
      flat.add(static_cast<std::int64_t>(s.end - s.start));
      flat.add(strings.id(s.label));
      flat.add(strings.id(s.detail));
      flat.add(s.style);
      flat.add(static_cast<std::int64_t>(s.at - s.start));
      prev = s.start;
    }
  };
  w.raw("{");
  w.key("title");
  w.string(title);
  w.key("end");
  w.number(static_cast<std::int64_t>(end_));
  w.key("hz");
  w.number(static_cast<std::int64_t>(board::kBusHz));
  w.key("pins");
  w.raw("[");
  for (std::size_t i = 0; i < kPins; ++i) {
    w.raw(i == 0 ? "{\"name\":" : ",{\"name\":");
    w.string(board::pinName(kPinOrder[i]));
    w.raw(initial_[i] ? ",\"init\":1,\"t\":" : ",\"init\":0,\"t\":");
    {
      // Changes at 100 and 250 go out as 100, 150.
      NumberList t(w);
      Cycles prev = 0;
      for (const Cycles c : toggles_[i]) {
        t.add(static_cast<std::int64_t>(c - prev));
        prev = c;
      }
    }
    w.raw("}");
  }
  w.raw("]");
  w.key("lines");
  w.raw("[");
  for (std::size_t i = 0; i < kLines; ++i) {
    w.raw(i == 0 ? "{\"name\":" : ",{\"name\":");
    w.string(board::pinName(kLineOrder[i]));
    w.raw(",\"c\":");
    {
      // Four numbers per character: start as a difference, length, value and error flag.
      NumberList c(w);
      Cycles prev = 0;
      for (const Char& ch : chars_[i]) {
        c.add(static_cast<std::int64_t>(ch.start - prev));
        c.add(static_cast<std::int64_t>(ch.end - ch.start));
        c.add(ch.value);
        c.add(ch.error ? 1 : 0);
        prev = ch.start;
      }
    }
    w.raw("}");
  }
  w.raw("]");
  spans("transactions", transactions_);
  spans("packets", packets_);
  spans("pulses", pulses_);
  std::vector<const Mark*> marks;
  marks.reserve(marks_.size());
  for (const Mark& m : marks_) {
    marks.push_back(&m);
  }
  // Failure marks carry a time of their own and may be stored out of order. Pointers are sorted
  // because the method is const and the texts need no copy; a stable sort keeps marks of the same
  // time in the order they were recorded.
  std::stable_sort(marks.begin(), marks.end(), [](const Mark* a, const Mark* b) { return a->t < b->t; });
  w.key("marks");
  {
    NumberList flat(w);
    for (const Mark* m : marks) {
      // Unlike the lists above, marks carry absolute times.
      flat.add(static_cast<std::int64_t>(m->t));
      flat.add(m->kind);
      flat.add(strings.id(m->text));
    }
  }
  w.key("expectations");
  w.raw("[");
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const ExpectResult& r = results_[i];
    w.raw(i == 0 ? "{\"name\":" : ",{\"name\":");
    w.string(r.name);
    w.raw(r.ok ? ",\"ok\":true,\"wanted\":" : ",\"ok\":false,\"wanted\":");
    w.string(r.wanted);
    w.raw(",\"got\":");
    w.string(r.got);
    w.raw(r.implicit ? ",\"implicit\":true}" : ",\"implicit\":false}");
  }
  w.raw("]");
  // Where the page ends before the run did.
  w.key("cut");
  if (cut_) {
    w.raw("{\"runEnd\":");
    w.number(static_cast<std::int64_t>(runEnd_));
    w.raw(",\"limit\":");
    w.number(static_cast<std::int64_t>(maxItems_));
    w.raw("}");
  } else {
    w.raw("null");
  }
  w.key("interrupted");
  if (interrupted_.empty()) {
    w.raw("null");
  } else {
    w.string(interrupted_);
  }
  // Has to come after every list, since ids are handed out while those are written. An entry's
  // position in this array is its id.
  w.key("strings");
  w.raw("[");
  for (std::size_t i = 0; i < strings.all().size(); ++i) {
    if (i != 0) {
      w.raw(",");
    }
    w.string(strings.all()[i]);
  }
  w.raw("]}");
}

}  // namespace tw::sim
