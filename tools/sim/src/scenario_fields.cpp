// The typed readers of a scenario's fields.
#include "scenario_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <set>

#include "tw/board/hex.h"
#include "tw/sim/duration.h"
#include "tw/sim/stats.h"

namespace tw::sim::loading {

using board::hexByte;

namespace {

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

std::string givenTwice(const std::string& name, const std::string& what) {
  return "'" + name + "' given twice in " + what;
}

}  // namespace

std::string describe(const TreeNode& n) {
  switch (n.kind()) {
    case TreeNode::Kind::Sequence:
      return "a list";
    case TreeNode::Kind::Map:
      return "a mapping";
    case TreeNode::Kind::Scalar: {
      // Quoted back as printable ASCII, and not at any length.
      std::string shown;
      // Each byte outside printable ASCII becomes one '?', so a two-byte UTF-8 letter shows as
      // two. At 40 characters the loop stops and marks the cut with dots.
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

void FieldReader::fail(const TreeNode& at, const std::string& message) const {
  throw ScenarioError(source_, at.line() + 1, at.column() + 1, message);
}

// A missing value has no text of its own to point at, so the key stands in for it.
void FieldReader::fail(const Field& f, const std::string& message) const {
  fail(f.value.isNull() ? f.key : f.value, message);
}

// Returns the pairs in the order they are written, each name from `allowed` and at most once. The
// loaders build on that: they may loop over the result, take an else branch for the last key and
// look up with find without checking for strangers or repeats.
std::vector<Field> FieldReader::fields(const TreeNode& map, const std::string& what,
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

// The pointer leads into fs, so the vector must outlive it; null means the key was not given,
// while a key given without a value is found and holds a null node.
const Field* FieldReader::find(const std::vector<Field>& fs, std::string_view name) {
  for (const Field& f : fs) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

const Field& FieldReader::require(const std::vector<Field>& fs, const TreeNode& map, std::string_view name,
                                  const std::string& what) const {
  const Field* f = find(fs, name);
  if (f == nullptr) {
    fail(map, what + " needs '" + std::string(name) + "'");
  }
  return *f;
}

// Does not look at the tag, so quoted and plain text are equally good here, unlike in the number
// readers.
const TreeNode& FieldReader::scalar(const Field& f, const std::string& expected) const {
  if (!f.value.isScalar()) {
    fail(f, "'" + f.name + "' must be " + expected + ", got " + describe(f.value));
  }
  return f.value;
}

Cycles FieldReader::time(const TreeNode& n, const std::string& name, const TreeNode& key) const {
  if (!n.isScalar()) {
    fail(n.isNull() ? key : n, "'" + name + "' must be a time such as 2.5s or 300ms, got " + describe(n));
  }
  try {
    // parseDuration gets only the text and no place, so its std::invalid_argument is turned into a
    // ScenarioError at the node, with its message kept.
    return parseDuration(n.scalar());
  } catch (const std::invalid_argument& e) {
    fail(n, "'" + name + "': " + e.what());
  }
}

std::uint64_t FieldReader::integer(const TreeNode& n, const std::string& name, std::uint64_t lo,
                                   std::uint64_t hi, const TreeNode& key) const {
  const std::string expected = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  // The tag "?" is YAML's for a plain scalar, so a quoted "5" counts as text and is refused. A
  // null node is located at key, which callers pass along because a bare node does not know its
  // key.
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

std::uint64_t FieldReader::integer(const Field& f, std::uint64_t lo, std::uint64_t hi) const {
  return integer(f.value, f.name, lo, hi, f.key);
}

std::uint8_t FieldReader::byte(const TreeNode& n, const std::string& name, const TreeNode& key) const {
  // The range check comes before the cast, so 256 is an error and does not wrap to 0.
  return static_cast<std::uint8_t>(integer(n, name, 0, 255, key));
}

double FieldReader::number(const Field& f, double lo, double hi) const {
  char range[64];
  std::snprintf(range, sizeof range, "a number from %g to %g", lo, hi);
  const std::string expected = range;
  if (!f.value.isScalar() || f.value.tag() != "?") {
    fail(f, "'" + f.name + "' must be " + expected + ", got " + describe(f.value));
  }
  const std::string_view s = f.value.scalar();
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so `0.5x` parses as 0.5 and only the
  // test on ptr refuses it. The range is tested as a negated "inside", because from_chars also
  // reads `nan`, for which both comparisons are false.
  if (ec != std::errc() || ptr != s.data() + s.size() || !(v >= lo && v <= hi)) {
    fail(f, "'" + f.name + "' must be " + expected + ", got " + describe(f.value));
  }
  return v;
}

bool FieldReader::boolean(const Field& f) const {
  // Only the two plain words in lower case count: `yes`, `True` and a quoted "true" all fail.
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

// An empty list gives an empty vector, so callers that need a byte or a fixed number check the
// size themselves. A missing value is refused, unlike in list().
std::vector<std::uint8_t> FieldReader::bytes(const Field& f) const {
  if (!f.value.isSequence()) {
    fail(f, "'" + f.name + "' must be a list of byte values, got " + describe(f.value));
  }
  std::vector<std::uint8_t> out;
  for (const TreeNode item : f.value.items()) {
    out.push_back(byte(item, f.name + " item", f.key));
  }
  return out;
}

std::vector<std::uint8_t> FieldReader::asciiBytes(const Field& f) const {
  const std::string s = text(f);
  std::vector<std::uint8_t> out;
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test below without
    // the cast.
    const auto b = static_cast<unsigned char>(c);
    if (b > 0x7F) {
      fail(f, "'" + f.name + "' must be ASCII; give other values as 'bytes'");
    }
    out.push_back(b);
  }
  return out;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> FieldReader::moduleRegisters(const Field& f) const {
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
    // Compared as numbers rather than as text, so 0x6E and 110 are one register given twice.
    if (std::any_of(out.begin(), out.end(), [r](const auto& p) { return p.first == r; })) {
      fail(kv.first, "'" + f.name + "': register " + hexByte(r) + " given twice");
    }
    out.emplace_back(r, byte(kv.second, "register value", kv.first));
  }
  return out;
}

unsigned FieldReader::faultCount(const Field& f) const {
  if (f.value.isScalar() && f.value.scalar() == "always") {
    return std::numeric_limits<unsigned>::max();
  }
  // The largest unsigned stands for `always`, so a written number ends one below it and cannot
  // turn into `always`.
  return static_cast<unsigned>(integer(f, 1, std::numeric_limits<unsigned>::max() - 1U));
}

int FieldReader::faultReg(const Field& f) const {
  if (f.value.isScalar() && f.value.scalar() == "any") {
    // -1 lies outside the 0 to 255 of written registers, so it cannot be mistaken for one.
    return -1;
  }
  return static_cast<int>(integer(f, 0, 255));
}

board::TimeRange FieldReader::timeRange(const Field& f) const {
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

double FieldReader::percent(const TreeNode& n, const std::string& name, const TreeNode& key,
                            double limit) const {
  char expected[96];
  std::snprintf(expected, sizeof expected, "a percentage from -%g%% to %g%% such as 1.5%%", limit, limit);
  // Two characters at least means something stands before the '%'; a bare `%` fails, and back() is
  // not reached on empty text.
  if (!n.isScalar() || n.tag() != "?" || n.scalar().size() < 2 || n.scalar().back() != '%') {
    fail(n.isNull() ? key : n, "'" + name + "' must be " + expected + ", got " + describe(n));
  }
  const std::string_view s = n.scalar();
  // from_chars takes a leading minus but no plus, so a plus is stepped over. For `+1.5%` the text
  // read is `1.5`, with last on the '%', and the result is 0.015.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size() - 1;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || !(v >= -limit && v <= limit)) {
    fail(n, "'" + name + "' must be " + expected + ", got " + describe(n));
  }
  return v / 100.0;
}

board::RateError FieldReader::rateError(const Field& f) const {
  constexpr double kLimit = 20.0;
  if (!f.value.isSequence()) {
    const double e = percent(f.value, f.name, f.key, kLimit);
    return {e, e};
  }
  if (f.value.size() != 2) {
    fail(f, "'" + f.name + "' must be a percentage or a range of two such as [-1.5%, 1.5%], got a list of " +
                std::to_string(f.value.size()));
  }
  // A braced list is evaluated from left to right, so with two bad items the first is the one
  // reported. [-1.5%, 1.5%] gives {-0.015, 0.015}.
  const board::RateError e{percent(f.value[0], f.name, f.key, kLimit),
                           percent(f.value[1], f.name, f.key, kLimit)};
  if (e.min > e.max) {
    fail(f, "'" + f.name + "': the first percentage of the range is above the second");
  }
  return e;
}

void FieldReader::list(const Field& f, const std::function<void(const TreeNode&)>& each) const {
  if (f.value.isNull()) {
    return;  // an empty list written as nothing
  }
  if (!f.value.isSequence()) {
    fail(f, "'" + f.name + "' must be a list, got " + describe(f.value));
  }
  // That an item is a mapping is not checked here; the callbacks find out when they call fields()
  // on it.
  for (const TreeNode item : f.value.items()) {
    each(item);
  }
}

void FieldReader::inOrder(const TreeNode& atNode, Cycles at, std::optional<Cycles>& previous,
                          const std::string& what) const {
  // The first entry has nothing to compare with and passes, as do equal times. The caller hands in
  // the same `previous` for a whole list.
  if (previous && at < *previous) {
    fail(atNode, what + " at " + formatDuration(at) + " comes before the one above it (" +
                     formatDuration(*previous) + "); list them in time order");
  }
  previous = at;
}

// every and count are changed only when both keys are given, else the caller's values stay. count
// must then be at least 1 already, because count - 1 below would wrap round at 0.
void FieldReader::repeat(const std::vector<Field>& fs, const TreeNode& map, const std::string& what,
                         Cycles at, Cycles tail, Cycles& every, std::uint64_t& count) const {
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
  // For at 1 s, every 2 s, count 3 and no tail, last is 1 + 2 * 2 = 5 s. With a count of 1,
  // `every` drops out and only at + tail is tested. Landing exactly on kMaxTime passes.
  if (last > kMaxTime) {
    fail(c != nullptr ? c->value : map, what + (count > 1 ? ": its last repetition" : "") + " would " +
                                            (tail != 0 ? "end" : "come") +
                                            " after a year, the latest simulated time a scenario may reach");
  }
}
CountRange FieldReader::countRange(const Field& f) const {
  CountRange r;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (f.value.isMap()) {
    // An end left out stays unset: {min: 3} sets no max.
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
  // A single number is a range with equal ends: 5 gives min 5 and max 5.
  r.min = r.max = integer(f, 0, kMax);
  return r;
}

}  // namespace tw::sim::loading
