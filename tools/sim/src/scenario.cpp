#include "tw/sim/scenario.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/exceptions.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>

#include "tw/board/read_file.h"
#include "tw/sim/duration.h"
#include "tw/sim/flat_yaml.h"
#include "tw/sim/stats.h"

namespace tw::sim {

ScenarioError::ScenarioError(std::string file, int line, int column, const std::string& message)
    : std::runtime_error([&] {
        std::string where = file;
        if (line > 0) {
          where += ":" + std::to_string(line) + ":" + std::to_string(column);
        }
        return where + ": error: " + message;
      }()),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(message) {}

namespace {

using board::kPacketSize;

// Expectations that count something in the run.
std::optional<ExpectKind> countKind(std::string_view key) {
  static constexpr std::pair<std::string_view, ExpectKind> kCounts[] = {
      {"packets", ExpectKind::Packets},
      {"frames", ExpectKind::Frames},
      {"reads", ExpectKind::Reads},
      {"writes", ExpectKind::Writes},
      {"refusals", ExpectKind::Refusals},
      {"edges", ExpectKind::Edges},
      {"line_errors", ExpectKind::LineErrors},
      {"violations", ExpectKind::Violations},
      {"stray_accesses", ExpectKind::StrayAccesses},
  };
  for (const auto& [name, kind] : kCounts) {
    if (name == key) {
      return kind;
    }
  }
  return std::nullopt;
}

std::string describe(const TreeNode& n) {
  switch (n.kind()) {
    case TreeNode::Kind::Sequence:
      return "a list";
    case TreeNode::Kind::Map:
      return "a mapping";
    case TreeNode::Kind::Scalar: {
      // Quoted back as printable ASCII, and not at any length.
      std::string shown;
      for (const char c : n.scalar()) {
        const auto b = static_cast<unsigned char>(c);
        shown += (b >= 0x20 && b < 0x7F) ? c : '?';
        if (shown.size() >= 40) {
          shown += "...";
          break;
        }
      }
      return "'" + shown + "'";
    }
    default:
      return "nothing";
  }
}

std::string joinKeys(const std::vector<std::string_view>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) {
      out += ", ";
    }
    out += keys[i];
  }
  return out;
}

std::string unknownKey(const std::string& name, const std::string& what,
                       const std::vector<std::string_view>& allowed) {
  return "unknown key '" + name + "' in " + what + " (expected one of: " + joinKeys(allowed) + ")";
}

std::string hexByte(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(b));
  return text;
}

std::string givenTwice(const std::string& name, const std::string& what) {
  return "'" + name + "' given twice in " + what;
}

// One key of a mapping with its value; the key's node locates problems with
// a missing value.
struct Field {
  std::string name;
  TreeNode key;
  TreeNode value;
};

class Loader {
 public:
  explicit Loader(std::string source) : source_(std::move(source)) {}

  [[noreturn]] void fail(const TreeNode& at, const std::string& message) const {
    throw ScenarioError(source_, at.line() + 1, at.column() + 1, message);
  }
  [[noreturn]] void fail(const Field& f, const std::string& message) const {
    fail(f.value.isNull() ? f.key : f.value, message);
  }

  // The keys of a mapping, checked against the allowed ones.
  std::vector<Field> fields(const TreeNode& map, const std::string& what,
                            const std::vector<std::string_view>& allowed) const {
    if (!map.isMap()) {
      fail(map, what + " must be a mapping, got " + describe(map));
    }
    std::vector<Field> out;
    std::set<std::string> seen;
    for (const auto& kv : map.pairs()) {
      if (!kv.first.isScalar()) {
        fail(kv.first, "keys of " + what + " must be plain names");
      }
      const std::string name(kv.first.scalar());
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
        fail(kv.first, unknownKey(name, what, allowed));
      }
      if (!seen.insert(name).second) {
        fail(kv.first, givenTwice(name, what));
      }
      out.push_back(Field{name, kv.first, kv.second});
    }
    return out;
  }

  static const Field* find(const std::vector<Field>& fs, std::string_view name) {
    for (const Field& f : fs) {
      if (f.name == name) {
        return &f;
      }
    }
    return nullptr;
  }

  const Field& require(const std::vector<Field>& fs, const TreeNode& map, std::string_view name,
                       const std::string& what) const {
    const Field* f = find(fs, name);
    if (f == nullptr) {
      fail(map, what + " needs '" + std::string(name) + "'");
    }
    return *f;
  }

  const TreeNode& scalar(const Field& f, const std::string& expected) const {
    if (!f.value.isScalar()) {
      fail(f, "'" + f.name + "' must be " + expected + ", got " + describe(f.value));
    }
    return f.value;
  }

  Cycles time(const Field& f) const { return time(f.value, f.name, f.key); }

  Cycles time(const TreeNode& n, const std::string& name, const TreeNode& key) const {
    if (!n.isScalar()) {
      fail(n.isNull() ? key : n, "'" + name + "' must be a time such as 2.5s or 300ms, got " + describe(n));
    }
    try {
      return parseDuration(n.scalar());
    } catch (const std::invalid_argument& e) {
      fail(n, "'" + name + "': " + e.what());
    }
  }

  std::uint64_t integer(const TreeNode& n, const std::string& name, std::uint64_t lo, std::uint64_t hi,
                        const TreeNode& key) const {
    const std::string expected = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!n.isScalar() || n.tag() != "?") {
      fail(n.isNull() ? key : n, "'" + name + "' must be " + expected + ", got " + describe(n));
    }
    const std::optional<std::uint64_t> parsed = parseUnsigned(n.scalar());
    if (!parsed) {
      fail(n, "'" + name + "' must be " + expected + ", got " + describe(n));
    }
    const std::uint64_t v = *parsed;
    if (v < lo || v > hi) {
      fail(n, "'" + name + "' must be " + expected + ", got " + std::string(n.scalar()));
    }
    return v;
  }

  std::uint64_t integer(const Field& f, std::uint64_t lo, std::uint64_t hi) const {
    return integer(f.value, f.name, lo, hi, f.key);
  }

  std::uint8_t byte(const TreeNode& n, const std::string& name, const TreeNode& key) const {
    return static_cast<std::uint8_t>(integer(n, name, 0, 255, key));
  }

  double number(const Field& f, double lo, double hi) const {
    char range[64];
    std::snprintf(range, sizeof range, "a number from %g to %g", lo, hi);
    const std::string expected = range;
    if (!f.value.isScalar() || f.value.tag() != "?") {
      fail(f, "'" + f.name + "' must be " + expected + ", got " + describe(f.value));
    }
    const std::string_view s = f.value.scalar();
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || !(v >= lo && v <= hi)) {
      fail(f, "'" + f.name + "' must be " + expected + ", got " + describe(f.value));
    }
    return v;
  }

  bool boolean(const Field& f) const {
    if (f.value.isScalar() && f.value.tag() == "?") {
      if (f.value.scalar() == "true") {
        return true;
      }
      if (f.value.scalar() == "false") {
        return false;
      }
    }
    fail(f, "'" + f.name + "' must be true or false, got " + describe(f.value));
  }

  std::string text(const Field& f) const { return std::string(scalar(f, "text").scalar()); }

  std::vector<std::uint8_t> bytes(const Field& f) const {
    if (!f.value.isSequence()) {
      fail(f, "'" + f.name + "' must be a list of byte values, got " + describe(f.value));
    }
    std::vector<std::uint8_t> out;
    for (const TreeNode item : f.value.items()) {
      out.push_back(byte(item, f.name + " item", f.key));
    }
    return out;
  }

  // ASCII text as bytes; YAML's "\x00" escapes reach control characters.
  std::vector<std::uint8_t> asciiBytes(const Field& f) const {
    const std::string s = text(f);
    std::vector<std::uint8_t> out;
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b > 0x7F) {
        fail(f, "'" + f.name + "' must be ASCII; give other values as 'bytes'");
      }
      out.push_back(b);
    }
    return out;
  }

  // register: value pairs of the module's register map, each register once.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> moduleRegisters(const Field& f) const {
    if (!f.value.isMap() || f.value.size() == 0) {
      fail(f, "'" + f.name + "' must be a mapping of register: value such as {0x6E: 0x00}, got " +
                  describe(f.value));
    }
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    for (const auto& kv : f.value.pairs()) {
      const std::uint8_t r = byte(kv.first, "register", kv.first);
      if (std::find(kModuleRegisterMap.begin(), kModuleRegisterMap.end(), r) == kModuleRegisterMap.end()) {
        std::string known;
        for (const std::uint8_t k : kModuleRegisterMap) {
          known += (known.empty() ? "" : ", ") + hexByte(k);
        }
        fail(kv.first, "'" + f.name + "': the module's register map names no register " + hexByte(r) +
                           " (it names " + known + ")");
      }
      if (std::any_of(out.begin(), out.end(), [r](const auto& p) { return p.first == r; })) {
        fail(kv.first, "'" + f.name + "': register " + hexByte(r) + " given twice");
      }
      out.emplace_back(r, byte(kv.second, "register value", kv.first));
    }
    return out;
  }

  // A fault's `count`: a number of frames or deliveries, or `always`.
  unsigned faultCount(const Field& f) const {
    if (f.value.isScalar() && f.value.scalar() == "always") {
      return std::numeric_limits<unsigned>::max();
    }
    return static_cast<unsigned>(integer(f, 1, std::numeric_limits<unsigned>::max() - 1U));
  }

  // A fault's `reg`: a register number or `any`.
  int faultReg(const Field& f) const {
    if (f.value.isScalar() && f.value.scalar() == "any") {
      return -1;
    }
    return static_cast<int>(integer(f, 0, 255));
  }

  // A time the module takes: one time, or a range [min, max] drawn from
  // afresh each time.
  board::TimeRange timeRange(const Field& f) const {
    if (!f.value.isSequence()) {
      return time(f);
    }
    if (f.value.size() != 2) {
      fail(f, "'" + f.name + "' must be a time or a range of two times such as [2ms, 180ms], got a list of " +
                  std::to_string(f.value.size()));
    }
    const Cycles lo = time(f.value[0], f.name, f.key);
    const Cycles hi = time(f.value[1], f.name, f.key);
    if (lo > hi) {
      fail(f, "'" + f.name + "': the first time of the range is above the second");
    }
    return {lo, hi};
  }

  // A percentage such as 1.5% or -0.8%, as a fraction.
  double percent(const TreeNode& n, const std::string& name, const TreeNode& key, double limit) const {
    char expected[96];
    std::snprintf(expected, sizeof expected, "a percentage from -%g%% to %g%% such as 1.5%%", limit, limit);
    if (!n.isScalar() || n.tag() != "?" || n.scalar().size() < 2 || n.scalar().back() != '%') {
      fail(n.isNull() ? key : n, "'" + name + "' must be " + expected + ", got " + describe(n));
    }
    const std::string_view s = n.scalar();
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const char* last = s.data() + s.size() - 1;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || !(v >= -limit && v <= limit)) {
      fail(n, "'" + name + "' must be " + expected + ", got " + describe(n));
    }
    return v / 100.0;
  }

  // The module's bit rate error: one percentage, or a range of two drawn
  // from once per run.
  board::RateError rateError(const Field& f) const {
    constexpr double kLimit = 20.0;
    if (!f.value.isSequence()) {
      const double e = percent(f.value, f.name, f.key, kLimit);
      return {e, e};
    }
    if (f.value.size() != 2) {
      fail(f, "'" + f.name +
                  "' must be a percentage or a range of two such as [-1.5%, 1.5%], got a list of " +
                  std::to_string(f.value.size()));
    }
    const board::RateError e{percent(f.value[0], f.name, f.key, kLimit),
                             percent(f.value[1], f.name, f.key, kLimit)};
    if (e.min > e.max) {
      fail(f, "'" + f.name + "': the first percentage of the range is above the second");
    }
    return e;
  }

  // A list whose items are mappings, handed one by one to `each`.
  void list(const Field& f, const std::function<void(const TreeNode&)>& each) const {
    if (f.value.isNull()) {
      return;  // an empty list written as nothing
    }
    if (!f.value.isSequence()) {
      fail(f, "'" + f.name + "' must be a list, got " + describe(f.value));
    }
    for (const TreeNode item : f.value.items()) {
      each(item);
    }
  }

  // Times of a list must not go backwards.
  void inOrder(const TreeNode& atNode, Cycles at, std::optional<Cycles>& previous,
               const std::string& what) const {
    if (previous && at < *previous) {
      fail(atNode, what + " at " + formatDuration(at) + " comes before the one above it (" +
                       formatDuration(*previous) + "); list them in time order");
    }
    previous = at;
  }

  // `every` and `count` of an item that starts at `at`; `tail` is how long
  // each repetition lasts past its start. The last one has to end within
  // the supported range of simulated time.
  void repeat(const std::vector<Field>& fs, const TreeNode& map, const std::string& what, Cycles at,
              Cycles tail, Cycles& every, std::uint64_t& count) const {
    const Field* e = find(fs, "every");
    const Field* c = find(fs, "count");
    if ((e == nullptr) != (c == nullptr)) {
      fail(map, what + ": 'every' and 'count' go together");
    }
    if (e != nullptr) {
      every = time(*e);
      if (every == 0) {
        fail(*e, "'every' must be longer than 0");
      }
      count = integer(*c, 1, kMaxExpanded);
    }
    // Each factor is at most a year of cycles and count at most kMaxExpanded:
    // the product fits in 128 bits.
    const unsigned __int128 last =
        static_cast<unsigned __int128>(at) + static_cast<unsigned __int128>(count - 1) * every + tail;
    if (last > kMaxTime) {
      fail(c != nullptr ? c->value : map,
           what + (count > 1 ? ": its last repetition" : "") + " would " + (tail != 0 ? "end" : "come") +
               " after a year, the latest simulated time a scenario may reach");
    }
  }

  Scenario load(const TreeNode& root) const;

 private:
  void loadBoard(const Field& f, Scenario& s) const;
  void loadModule(const Field& f, board::ModuleConfig& m) const;
  void loadFaults(const Field& f, board::ModuleConfig& m) const;
  void loadPackets(const Field& f, Scenario& s) const;
  void loadEdges(const Field& f, Scenario& s) const;
  void loadExpect(const Field& f, Scenario& s) const;
  void checkContradictions(const std::vector<Field>& top, const Scenario& s) const;
  CountRange countRange(const Field& f) const;

  std::string source_;
};

void Loader::loadBoard(const Field& f, Scenario& s) const {
  for (const Field& x :
       fields(f.value, "board",
              {"pll_lock_delay", "pll_never_locks", "pll_lock_flicker", "resume_breakpoints"})) {
    if (x.name == "pll_lock_delay") {
      s.peripherals.pllLockDelay = time(x);
    } else if (x.name == "pll_never_locks") {
      s.peripherals.pllNeverLocks = boolean(x);
    } else if (x.name == "pll_lock_flicker") {
      s.peripherals.pllLockFlicker = boolean(x);
    } else {
      s.resumeBreakpoints = boolean(x);
    }
  }
}

void Loader::loadModule(const Field& f, board::ModuleConfig& m) const {
  const auto fs = fields(f.value, "module",
                         {"answer_delay", "packet_delay", "cmd_pin_reaction", "bit_cycles", "baud",
                          "baud_error", "sample_window", "registers"});
  if (find(fs, "bit_cycles") != nullptr && find(fs, "baud") != nullptr) {
    fail(find(fs, "baud")->key, "give either 'baud' or 'bit_cycles', not both");
  }
  for (const Field& x : fs) {
    if (x.name == "answer_delay") {
      m.answerDelay = timeRange(x);
    } else if (x.name == "packet_delay") {
      m.packetDelay = timeRange(x);
    } else if (x.name == "cmd_pin_reaction") {
      m.cmdPinReaction = timeRange(x);
    } else if (x.name == "baud_error") {
      m.baudError = rateError(x);
    } else if (x.name == "bit_cycles") {
      m.bitCycles = number(x, 16.0, 24e6);
    } else if (x.name == "baud") {
      m.bitCycles = static_cast<double>(board::kBusHz) / number(x, 1.0, 1.5e6);
    } else if (x.name == "sample_window") {
      m.sampleWindow = number(x, 0.01, 0.49);
    } else if (x.name == "registers") {
      if (!x.value.isMap()) {
        fail(x, "'registers' must be a mapping of register: value, got " + describe(x.value));
      }
      std::set<std::uint8_t> seen;
      for (const auto& kv : x.value.pairs()) {
        const std::uint8_t r = byte(kv.first, "register", kv.first);
        if (!seen.insert(r).second) {
          fail(kv.first, "register given twice");
        }
        m.registers[r] = byte(kv.second, "register value", kv.first);
      }
    }
  }
}

void Loader::loadFaults(const Field& f, board::ModuleConfig& m) const {
  const auto fs =
      fields(f.value, "faults",
             {"refusals", "answer_bytes", "extra_answer_bytes", "stray_bytes", "missing_answer_bytes",
              "extra_packet_bytes", "missing_packet_bytes", "unsolicited", "line_faults"});
  const auto someBytes = [this](const Field& y) {
    auto b = bytes(y);
    if (b.empty()) {
      fail(y, "'bytes' needs at least one byte");
    }
    return b;
  };
  // The keys that pick the frames or deliveries a fault applies to.
  const auto select = [this](const Field& y, auto& r) {
    if constexpr (requires { r.reg; }) {
      if (y.name == "reg") {
        r.reg = faultReg(y);
        return true;
      }
    }
    if (y.name == "count") {
      r.picks = faultCount(y);
      return true;
    }
    if (y.name == "rate") {
      r.picks = board::Picks::withRate(number(y, 0.0, 1.0));
      return true;
    }
    if (y.name == "from") {
      r.from = time(y);
      return true;
    }
    return false;
  };
  // The keys of one fault entry: its own and those of `select`.
  const auto faultFields = [this](const TreeNode& n, const std::string& what,
                                  std::vector<std::string_view> keys) {
    keys.insert(keys.end(), {"count", "rate", "from"});
    auto ys = fields(n, what, keys);
    if (find(ys, "count") != nullptr && find(ys, "rate") != nullptr) {
      fail(find(ys, "rate")->key,
           what + ": give either 'count' (the next frames) or 'rate' (each one's chance), not both");
    }
    return ys;
  };
  // Bytes added around the answers to matching frames.
  const auto answerBytesFault = [&](auto r, const TreeNode& n, const std::string& what) {
    for (const Field& y : faultFields(n, what, {"reg", "bytes"})) {
      if (!select(y, r)) {
        r.bytes = someBytes(y);
      }
    }
    return r;
  };
  for (const Field& x : fs) {
    if (x.name == "refusals") {
      list(x, [&](const TreeNode& n) {
        board::RefuseFault r;
        for (const Field& y : faultFields(n, "a refusal", {"reg"})) {
          select(y, r);
        }
        m.refusals.push_back(r);
      });
    } else if (x.name == "answer_bytes") {
      list(x, [&](const TreeNode& n) {
        board::AnswerByteFault r;
        for (const Field& y : faultFields(n, "an answer_bytes fault", {"reg", "byte"})) {
          if (!select(y, r)) {
            r.byte = byte(y.value, y.name, y.key);
          }
        }
        m.answerBytes.push_back(r);
      });
    } else if (x.name == "extra_answer_bytes") {
      list(x, [&](const TreeNode& n) {
        m.extraAnswerBytes.push_back(
            answerBytesFault(board::ExtraAnswerBytesFault{}, n, "an extra_answer_bytes fault"));
      });
    } else if (x.name == "stray_bytes") {
      list(x, [&](const TreeNode& n) {
        m.strayBytes.push_back(answerBytesFault(board::StrayBytesFault{}, n, "a stray_bytes fault"));
      });
    } else if (x.name == "missing_answer_bytes") {
      list(x, [&](const TreeNode& n) {
        board::MissingAnswerBytesFault r;
        for (const Field& y : faultFields(n, "a missing_answer_bytes fault", {"reg", "drop"})) {
          if (!select(y, r)) {
            r.drop = static_cast<unsigned>(integer(y, 1, 3));
          }
        }
        m.missingAnswerBytes.push_back(r);
      });
    } else if (x.name == "extra_packet_bytes") {
      list(x, [&](const TreeNode& n) {
        board::ExtraPacketBytesFault r;
        for (const Field& y : faultFields(n, "an extra_packet_bytes fault", {"bytes"})) {
          if (!select(y, r)) {
            r.bytes = someBytes(y);
          }
        }
        m.extraPacketBytes.push_back(r);
      });
    } else if (x.name == "missing_packet_bytes") {
      list(x, [&](const TreeNode& n) {
        board::MissingPacketBytesFault r;
        for (const Field& y : faultFields(n, "a missing_packet_bytes fault", {"drop"})) {
          if (!select(y, r)) {
            r.drop = static_cast<unsigned>(integer(y, 1, kPacketSize));
          }
        }
        m.missingPacketBytes.push_back(r);
      });
    } else if (x.name == "unsolicited") {
      std::optional<Cycles> previous;
      list(x, [&](const TreeNode& n) {
        board::UnsolicitedBurst r;
        const auto ys = fields(n, "an unsolicited burst", {"at", "bytes", "text"});
        const Field& at = require(ys, n, "at", "an unsolicited burst");
        r.at = time(at);
        inOrder(at.value, r.at, previous, "unsolicited burst");
        const Field* b = find(ys, "bytes");
        const Field* t = find(ys, "text");
        if ((b == nullptr) == (t == nullptr)) {
          fail(n, "an unsolicited burst needs either 'bytes' or 'text'");
        }
        r.bytes = b != nullptr ? bytes(*b) : asciiBytes(*t);
        if (r.bytes.empty()) {
          fail(b != nullptr ? *b : *t, "an unsolicited burst needs at least one byte");
        }
        m.unsolicited.push_back(r);
      });
    } else if (x.name == "line_faults") {
      std::optional<Cycles> previous;
      list(x, [&](const TreeNode& n) {
        const auto ys = fields(n, "a line fault", {"at", "rate", "from", "kind", "byte"});
        const Field* at = find(ys, "at");
        const Field* rate = find(ys, "rate");
        const Field* from = find(ys, "from");
        const Field* b = find(ys, "byte");
        if (at != nullptr && rate != nullptr) {
          fail(rate->key,
               "a line fault takes either 'at' (the next character) or 'rate' (each character's chance), "
               "not both");
        }
        if (at == nullptr && rate == nullptr) {
          fail(n,
               "a line fault needs 'at' (the next character after a time) or 'rate' (each character's "
               "chance)");
        }
        board::LineFaultKind kind = board::LineFaultKind::Framing;
        if (const Field* k = find(ys, "kind")) {
          const std::string name(scalar(*k, "framing or noise").scalar());
          if (name == "framing") {
            kind = board::LineFaultKind::Framing;
          } else if (name == "noise") {
            kind = board::LineFaultKind::Noise;
          } else {
            fail(*k, "'kind' must be framing or noise, got '" + name + "'");
          }
        }
        if (rate != nullptr) {
          if (b != nullptr) {
            fail(b->key,
                 "'byte' goes with 'at': a fault with a rate spoils only characters the module sends anyway");
          }
          board::RandomLineFault r;
          r.rate = number(*rate, 0.0, 1.0);
          r.kind = kind;
          if (from != nullptr) {
            r.from = time(*from);
          }
          m.randomLineFaults.push_back(r);
          return;
        }
        if (from != nullptr) {
          fail(from->key, "'from' goes with 'rate'; a line fault at one time takes 'at'");
        }
        board::LineFault r;
        r.at = time(*at);
        inOrder(at->value, r.at, previous, "line fault");
        r.kind = kind;
        if (b != nullptr) {
          r.byte = byte(b->value, b->name, b->key);
        }
        m.lineFaults.push_back(r);
      });
    }
  }
}

void Loader::loadPackets(const Field& f, Scenario& s) const {
  std::optional<Cycles> previous;
  list(f, [&](const TreeNode& n) {
    PacketEntry p;
    const auto fs = fields(n, "a packet", {"at", "bytes", "text", "every", "count"});
    const Field& at = require(fs, n, "at", "a packet");
    p.at = time(at);
    inOrder(at.value, p.at, previous, "packet");
    const Field* b = find(fs, "bytes");
    const Field* t = find(fs, "text");
    if ((b == nullptr) == (t == nullptr)) {
      fail(n, "a packet needs either 'bytes' (a list of 7) or 'text' (7 characters)");
    }
    if (b != nullptr) {
      p.bytes = bytes(*b);
      if (p.bytes.size() != kPacketSize) {
        fail(*b, "a packet has 7 bytes, this one has " + std::to_string(p.bytes.size()));
      }
    } else {
      p.bytes = asciiBytes(*t);
      if (p.bytes.size() != kPacketSize) {
        fail(*t, "a packet's text has 7 characters, this one has " + std::to_string(p.bytes.size()));
      }
    }
    repeat(fs, n, "a packet", p.at, 0, p.every, p.count);
    s.packets.push_back(std::move(p));
  });
}

void Loader::loadEdges(const Field& f, Scenario& s) const {
  std::optional<Cycles> previous;
  list(f, [&](const TreeNode& n) {
    EdgeEntry e;
    const auto fs = fields(n, "an edge", {"at", "width", "every", "count"});
    const Field& at = require(fs, n, "at", "an edge");
    e.at = time(at);
    inOrder(at.value, e.at, previous, "edge");
    if (const Field* w = find(fs, "width")) {
      e.width = time(*w);
      if (e.width == 0) {
        fail(*w, "'width' must be longer than 0");
      }
    }
    repeat(fs, n, "an edge", e.at, e.width, e.every, e.count);
    if (e.count > 1 && e.every <= e.width) {
      fail(*find(fs, "every"), "'every' must be longer than the edge's width (" + formatDuration(e.width) +
                                   ") so that the line falls between edges");
    }
    s.edges.push_back(e);
  });
}

CountRange Loader::countRange(const Field& f) const {
  CountRange r;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (f.value.isMap()) {
    for (const Field& y : fields(f.value, "'" + f.name + "'", {"min", "max"})) {
      (y.name == "min" ? r.min : r.max) = integer(y, 0, kMax);
    }
    if (!r.min && !r.max) {
      fail(f, "'" + f.name + "' needs 'min' or 'max'");
    }
    if (r.min && r.max && *r.min > *r.max) {
      fail(f, "'" + f.name + "': min is above max");
    }
    return r;
  }
  if (!f.value.isScalar()) {
    fail(f, "'" + f.name + "' must be a number or a range {min: N, max: M}, got " + describe(f.value));
  }
  r.min = r.max = integer(f, 0, kMax);
  return r;
}

const std::vector<std::string_view> kExpectKeys{
    "led_pulses",  "packets",    "frames",           "reads",           "writes",     "refusals",
    "line_errors", "violations", "stray_accesses",   "edges",           "host_bytes", "configured_by",
    "no_halt",     "halt",       "led_pulse_length", "module_registers"};

void Loader::loadExpect(const Field& f, Scenario& s) const {
  const auto fs = fields(f.value, "expect", kExpectKeys);
  for (const Field& x : fs) {
    Expectation e;
    e.key = x.name;
    if (x.name == "led_pulses") {
      e.kind = ExpectKind::LedPulses;
      if (x.value.isScalar() && x.value.scalar() == "packets") {
        e.pulses = PulseRule::Packets;
      } else if (x.value.isScalar() && x.value.scalar() == "greetings") {
        e.pulses = PulseRule::Greetings;
      } else if (x.value.isScalar() && x.value.tag() == "?" && !x.value.scalar().empty() &&
                 std::isdigit(static_cast<unsigned char>(x.value.scalar()[0])) == 0) {
        fail(x, "'led_pulses' must be a number, a range {min: N, max: M}, packets or greetings, got " +
                    describe(x.value));
      } else {
        e.count = countRange(x);
      }
    } else if (const auto k = countKind(x.name)) {
      e.kind = *k;
      e.count = countRange(x);
    } else if (x.name == "host_bytes") {
      e.kind = ExpectKind::HostBytes;
      e.bytes = bytes(x);
    } else if (x.name == "configured_by") {
      e.kind = ExpectKind::ConfiguredBy;
      if (!(x.value.isScalar() && x.value.scalar() == "never")) {
        e.time = time(x);
      }
    } else if (x.name == "no_halt") {
      e.kind = ExpectKind::NoHalt;
      if (!boolean(x)) {
        fail(x,
             "'no_halt: false' expects nothing; to expect a halt write 'halt: hang' (or breakpoint, "
             "fault, any)");
      }
    } else if (x.name == "halt") {
      e.kind = ExpectKind::Halt;
      const std::string kind(scalar(x, "hang, breakpoint, fault or any").scalar());
      if (kind == "hang") {
        e.halt = HaltExpect::Hang;
      } else if (kind == "breakpoint") {
        e.halt = HaltExpect::Breakpoint;
      } else if (kind == "fault") {
        e.halt = HaltExpect::Fault;
      } else if (kind == "any") {
        e.halt = HaltExpect::Any;
      } else {
        fail(x, "'halt' must be hang, breakpoint, fault or any, got '" + kind + "'");
      }
    } else if (x.name == "module_registers") {
      e.kind = ExpectKind::ModuleRegisters;
      e.registers = moduleRegisters(x);
    } else if (x.name == "led_pulse_length") {
      e.kind = ExpectKind::LedPulseLength;
      if (x.value.isMap()) {
        const auto ys = fields(x.value, "'led_pulse_length'", {"min", "max"});
        const Field& lo = require(ys, x.value, "min", "'led_pulse_length'");
        const Field& hi = require(ys, x.value, "max", "'led_pulse_length'");
        e.minLength = time(lo);
        e.maxLength = time(hi);
        if (e.minLength > e.maxLength) {
          fail(x, "'led_pulse_length': min is above max");
        }
      } else {
        e.minLength = e.maxLength = time(x);
      }
    }
    s.expect.push_back(std::move(e));
  }
}

namespace {

std::string atLeast(std::uint64_t n) { return "at least " + std::to_string(n); }
std::string atMost(std::uint64_t n) { return "at most " + std::to_string(n); }
// "1 packet", "3 packets"
std::string countOf(std::uint64_t n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// a + b, or the largest value where that overflows.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

// Pairs of expectations (or an expectation and what the scenario makes
// happen) that no run can meet together, whatever the firmware does: each
// count bounded by what it is part of, or by what the scenario supplies.
// What only a working firmware rules out (a pulse without a packet, a read
// before the configuration) is left to the run, which is there to catch a
// firmware that does it. The error is at the later of the keys.
void Loader::checkContradictions(const std::vector<Field>& top, const Scenario& s) const {
  const Field* expectField = find(top, "expect");
  if (expectField == nullptr) {
    return;
  }
  const auto fs = fields(expectField->value, "expect", kExpectKeys);
  const auto expectation = [&](std::string_view name) -> const Expectation* {
    for (const Expectation& e : s.expect) {
      if (e.key == name) {
        return &e;
      }
    }
    return nullptr;
  };
  const auto least = [&](std::string_view name) -> std::uint64_t {
    const Expectation* e = expectation(name);
    return e == nullptr ? 0 : e->count.min.value_or(0);
  };
  const auto most = [&](std::string_view name) -> std::optional<std::uint64_t> {
    const Expectation* e = expectation(name);
    return e == nullptr ? std::nullopt : e->count.max;
  };
  const auto failAtLater = [&](const std::vector<const Field*>& keys, const std::string& message) {
    const Field* last = nullptr;
    for (const Field* k : keys) {
      if (k != nullptr && (last == nullptr || std::pair(k->key.line(), k->key.column()) >
                                                  std::pair(last->key.line(), last->key.column()))) {
        last = k;
      }
    }
    fail(last->key, message);
  };
  const auto key = [&](std::string_view name) { return find(fs, name); };

  if (key("no_halt") != nullptr && key("halt") != nullptr) {
    failAtLater({key("no_halt"), key("halt")}, "'halt' and 'no_halt' contradict each other");
  }

  // Parts above their whole: reads, writes and malformed frames are frames,
  // a refusal is a frame's, a delivery follows a write of 0xC7.
  const auto partOf = [&](std::string_view part, std::string_view whole, const char* why) {
    const std::optional<std::uint64_t> max = most(whole);
    if (key(part) != nullptr && max && least(part) > *max) {
      failAtLater({key(part), key(whole)}, "'" + std::string(part) + "' (" + atLeast(least(part)) +
                                               ") and '" + std::string(whole) + "' (" + atMost(*max) +
                                               ") cannot both hold: " + why);
    }
  };
  partOf("reads", "frames", "every read is a frame");
  partOf("writes", "frames", "every write is a frame");
  partOf("refusals", "frames", "every refusal is a frame's");
  partOf("packets", "writes", "every delivery follows a write of 0xC7");
  partOf("packets", "frames", "every delivery follows a write of 0xC7");
  if (const std::optional<std::uint64_t> frames = most("frames");
      frames && key("reads") != nullptr && key("writes") != nullptr &&
      saturatingSum(least("reads"), least("writes")) > *frames) {
    failAtLater({key("reads"), key("writes"), key("frames")},
                "'reads' (" + atLeast(least("reads")) + ") and 'writes' (" + atLeast(least("writes")) +
                    ") need more frames than 'frames' allows (" + atMost(*frames) + ")");
  }

  // Configured: each of the eight configuration writes went out at least
  // once.
  if (const Expectation* by = expectation("configured_by"); by != nullptr && by->time) {
    const std::uint64_t needed = kConfigWrites.size();
    for (const char* whole : {"writes", "frames"}) {
      if (const std::optional<std::uint64_t> max = most(whole); max && *max < needed) {
        failAtLater({key("configured_by"), key(whole)},
                    "'configured_by' needs the 8 configuration writes, and '" + std::string(whole) +
                        "' allows " + atMost(*max));
      }
    }
  }

  // What the scenario supplies: packets over the air, edges on ExIsr.
  std::uint64_t arrivals = 0;
  bool anyGreeting = false;
  for (const PacketEntry& p : s.packets) {
    arrivals = saturatingSum(arrivals, p.count);
    anyGreeting = anyGreeting || isGreeting(p.bytes);
  }
  std::uint64_t edges = 0;
  for (const EdgeEntry& e : s.edges) {
    edges = saturatingSum(edges, e.count);
  }
  if (key("packets") != nullptr && least("packets") > arrivals) {
    failAtLater({key("packets"), find(top, "packets")},
                "'packets' (" + atLeast(least("packets")) + ") cannot hold: the scenario has " +
                    countOf(arrivals, "packet arrival") + ", and each is delivered at most once");
  }
  if (key("edges") != nullptr && least("edges") > edges) {
    failAtLater({key("edges"), find(top, "edges")}, "'edges' (" + atLeast(least("edges")) +
                                                        ") cannot hold: the scenario makes " +
                                                        countOf(edges, "edge"));
  }

  // A pulse length needs a pulse.
  if (const Expectation* pulses = expectation("led_pulses"); pulses != nullptr && key("led_pulse_length")) {
    std::string why;
    std::vector<const Field*> keys = {key("led_pulse_length"), key("led_pulses")};
    if (pulses->pulses == PulseRule::Count && pulses->count.max == 0U) {
      why = "'led_pulses' allows no pulse";
    } else if (pulses->pulses != PulseRule::Count && most("packets") == 0U) {
      why = "'led_pulses' allows a pulse only for a delivery, and 'packets' allows none";
      keys = {key("led_pulse_length"), key("led_pulses"), key("packets")};
    } else if (pulses->pulses != PulseRule::Count && arrivals == 0) {
      why = "'led_pulses' allows a pulse only for a delivery, and no packet arrives";
    } else if (pulses->pulses == PulseRule::Greetings && !anyGreeting) {
      why = "'led_pulses' allows a pulse only for a greeting, and no packet that arrives is one";
      keys = {key("led_pulse_length"), key("led_pulses"), find(top, "packets")};
    }
    if (!why.empty()) {
      failAtLater(keys, "'led_pulse_length' needs a pulse: " + why);
    }
  }

  // Bit 0 of 0xC6 is set only while a packet waits.
  if (const Expectation* regs = expectation("module_registers"); regs != nullptr && arrivals == 0) {
    for (const auto& [reg, value] : regs->registers) {
      if (reg == board::kStatusReg && (value & board::kPacketWaitingBit) != 0) {
        fail(key("module_registers")->key,
             "'module_registers': bit 0 of 0xC6 is set only while a packet waits, and no packet arrives");
      }
    }
  }
}

Scenario Loader::load(const TreeNode& root) const {
  Scenario s;
  s.source = source_;
  if (root.isNull()) {
    throw ScenarioError(
        source_, 1, 1,
        "the scenario is empty (expected a mapping with keys such as duration, packets, expect)");
  }
  const auto fs = fields(root, "the scenario",
                         {"name", "description", "duration", "seed", "hang_after", "board", "module",
                          "faults", "packets", "edges", "expect"});
  for (const Field& f : fs) {
    if (f.name == "name") {
      s.name = text(f);
    } else if (f.name == "description") {
      s.description = text(f);
    } else if (f.name == "duration") {
      s.duration = time(f);
      if (*s.duration == 0) {
        fail(f, "'duration' must be longer than 0");
      }
    } else if (f.name == "seed") {
      s.seed = integer(f, 0, std::numeric_limits<std::uint64_t>::max());
    } else if (f.name == "hang_after") {
      s.hangAfter = time(f);
      if (*s.hangAfter < board::ms(1)) {
        fail(f, "'hang_after' must be at least 1 ms");
      }
    } else if (f.name == "board") {
      loadBoard(f, s);
    } else if (f.name == "module") {
      loadModule(f, s.module);
    } else if (f.name == "faults") {
      loadFaults(f, s.module);
    } else if (f.name == "packets") {
      loadPackets(f, s);
    } else if (f.name == "edges") {
      loadEdges(f, s);
    } else if (f.name == "expect") {
      loadExpect(f, s);
    }
  }
  std::uint64_t arrivals = 0;
  for (const PacketEntry& p : s.packets) {
    arrivals += p.count;
  }
  std::uint64_t edges = 0;
  for (const EdgeEntry& e : s.edges) {
    edges += e.count;
  }
  if (arrivals > kMaxExpanded || edges > kMaxExpanded) {
    fail(*find(fs, arrivals > kMaxExpanded ? "packets" : "edges"),
         "more than " + std::to_string(kMaxExpanded) + " arrivals in one list");
  }
  checkContradictions(fs, s);
  return s;
}

}  // namespace

Scenario parseScenario(std::string_view text, const std::string& source) {
  FlatYamlTree tree;
  try {
    tree = parseFlatYaml(text);
  } catch (const YAML::DeepRecursion& e) {
    throw ScenarioError(source, e.mark.line + 1, e.mark.column + 1,
                        "lists and mappings nested too deeply (the YAML parser stops at " +
                            std::to_string(e.depth()) + " levels)");
  } catch (const YAML::Exception& e) {
    throw ScenarioError(source, e.mark.line + 1, e.mark.column + 1, e.msg);
  }
  return scenarioFromTree(tree.nodes, source);
}

Scenario scenarioFromTree(std::span<const FlatYamlNode> nodes, const std::string& source) {
  return Loader(source).load(TreeNode::root(nodes));
}

Scenario defaultScenario() { return scenarioFromTree(defaultScenarioTree(), kDefaultScenarioSource); }

Scenario loadScenarioFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = board::readFile(path, kMaxScenarioBytes);
  } catch (const board::FileError& e) {
    throw ScenarioError(path, 0, 0,
                        std::string("cannot read the scenario file: ") + e.what() +
                            (e.tooLarge() ? ", the most a scenario may be" : ""));
  }
  return parseScenario(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
}

std::vector<board::PacketArrival> expandPackets(const std::vector<PacketEntry>& entries) {
  std::vector<board::PacketArrival> out;
  std::size_t total = 0;
  for (const PacketEntry& p : entries) {
    total += p.count;
  }
  out.reserve(total);
  for (const PacketEntry& p : entries) {
    for (std::uint64_t k = 0; k < p.count; ++k) {
      out.push_back(board::PacketArrival{p.at + k * p.every, p.bytes});
    }
  }
  // One list of packets is in order already.
  const auto earlier = [](const auto& a, const auto& b) { return a.at < b.at; };
  if (!std::is_sorted(out.begin(), out.end(), earlier)) {
    std::stable_sort(out.begin(), out.end(), earlier);
  }
  return out;
}

std::vector<std::pair<Cycles, Cycles>> expandEdges(const std::vector<EdgeEntry>& entries) {
  std::vector<std::pair<Cycles, Cycles>> out;
  for (const EdgeEntry& e : entries) {
    for (std::uint64_t k = 0; k < e.count; ++k) {
      out.emplace_back(e.at + k * e.every, e.width);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace tw::sim
