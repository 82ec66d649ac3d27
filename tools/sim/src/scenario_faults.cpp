// The faults section, read through the table of fault kinds: a list under
// each kind's key, each entry read by what its kind picks.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "scenario_loader.h"

namespace tw::sim::loading {

namespace {

using board::FaultPicks;

// FieldReader::bytes takes an empty list and gives back no bytes, so the lower limit of one is set
// here; `bytes: []` fails at the list itself.
std::vector<std::uint8_t> someBytes(const FieldReader& r, const Field& y) {
  auto b = r.bytes(y);
  if (b.empty()) {
    r.fail(y, "'bytes' needs at least one byte");
  }
  return b;
}

// The keys of an entry's own settings, in the order messages list them.
template <class Fault>
std::vector<std::string_view> ownKeys() {
  std::vector<std::string_view> keys;
  // The test is made on the type at compile time: a fault struct with a member `reg` takes the key
  // `reg`. ownSetting has to test the same members, since a key listed here and not read there
  // would be accepted and then dropped without a message.
  if constexpr (requires(Fault f) { f.reg; }) {
    keys.push_back("reg");
  }
  if constexpr (requires(Fault f) { f.byte; }) {
    keys.push_back("byte");
  }
  if constexpr (requires(Fault f) { f.bytes; }) {
    keys.push_back("bytes");
  }
  if constexpr (requires(Fault f) { f.drop; }) {
    keys.push_back("drop");
  }
  return keys;
}

// Stores y if it is one of the fault's own settings. The `if constexpr` drops the blocks for
// members this Fault does not have, which would not compile otherwise. A name that matches none
// leaves the fault as it is; fields() has refused unknown keys before this is called.
template <class Fault>
void ownSetting(const FieldReader& r, const Field& y, Fault& fault) {
  if constexpr (requires { fault.reg; }) {
    if (y.name == "reg") {
      fault.reg = r.faultReg(y);
    }
  }
  if constexpr (requires { fault.byte; }) {
    if (y.name == "byte") {
      fault.byte = r.byte(y.value, y.name, y.key);
    }
  }
  if constexpr (requires { fault.bytes; }) {
    if (y.name == "bytes") {
      fault.bytes = someBytes(r, y);
    }
  }
  if constexpr (requires { fault.drop; }) {
    if (y.name == "drop") {
      fault.drop = static_cast<unsigned>(r.integer(y, 1, Fault::kMaxDrop));
    }
  }
}

// An entry of a kind that picks frames or deliveries: its own settings, and
// which of them it applies to (`count` or `rate`, and `from`).
template <class Fault>
Fault pickingFault(const FieldReader& r, const TreeNode& n, const std::string& what) {
  std::vector<std::string_view> keys = ownKeys<Fault>();
  keys.insert(keys.end(), {"count", "rate", "from"});
  const auto ys = r.fields(n, what, keys);
  // Both keys set fault.picks, so with the two of them the later one in the scenario would
  // silently win.
  if (FieldReader::find(ys, "count") != nullptr && FieldReader::find(ys, "rate") != nullptr) {
    r.fail(FieldReader::find(ys, "rate")->key,
           what + ": give either 'count' (the next frames) or 'rate' (each one's chance), not both");
  }
  Fault fault;
  for (const Field& y : ys) {
    if (y.name == "count") {
      fault.picks = r.faultCount(y);
    } else if (y.name == "rate") {
      fault.picks = board::Picks::withRate(r.number(y, 0.0, 1.0));
    } else if (y.name == "from") {
      fault.from = r.time(y);
    } else {
      ownSetting(r, y, fault);
    }
  }
  return fault;
}

board::UnsolicitedBurst unsolicitedBurst(const FieldReader& r, const TreeNode& n, const std::string& what,
                                         std::optional<Cycles>& previous) {
  board::UnsolicitedBurst u;
  const auto ys = r.fields(n, what, {"at", "bytes", "text"});
  const Field& at = r.require(ys, n, "at", what);
  u.at = r.time(at);
  r.inOrder(at.value, u.at, previous, "unsolicited burst");
  const Field* b = FieldReader::find(ys, "bytes");
  const Field* t = FieldReader::find(ys, "text");
  // The two tests are equal when both keys are given (false, false) and when neither is (true,
  // true), so one comparison refuses both mistakes.
  if ((b == nullptr) == (t == nullptr)) {
    r.fail(n, "an unsolicited burst needs either 'bytes' or 'text'");
  }
  u.bytes = b != nullptr ? r.bytes(*b) : r.asciiBytes(*t);
  if (u.bytes.empty()) {
    r.fail(b != nullptr ? *b : *t, "an unsolicited burst needs at least one byte");
  }
  return u;
}

// A line fault of either kind: at one time (`at`), or at random (`rate`).
void lineFault(const FieldReader& r, const TreeNode& n, const std::string& what,
               std::optional<Cycles>& previous, board::ModuleConfig& m) {
  // All five keys are let through whichever form the entry takes; the checks below refuse the
  // wrong mixtures, with messages that say which key goes with which.
  const auto ys = r.fields(n, what, {"at", "rate", "from", "kind", "byte"});
  const Field* at = FieldReader::find(ys, "at");
  const Field* rate = FieldReader::find(ys, "rate");
  const Field* from = FieldReader::find(ys, "from");
  const Field* b = FieldReader::find(ys, "byte");
  if (at != nullptr && rate != nullptr) {
    r.fail(rate->key,
           "a line fault takes either 'at' (the next character) or 'rate' (each character's chance), "
           "not both");
  }
  if (at == nullptr && rate == nullptr) {
    r.fail(n,
           "a line fault needs 'at' (the next character after a time) or 'rate' (each character's "
           "chance)");
  }
  board::LineFaultKind kind = board::LineFaultKind::Framing;
  if (const Field* k = FieldReader::find(ys, "kind")) {
    const std::string name(r.scalar(*k, "framing or noise").scalar());
    if (name == "framing") {
      kind = board::LineFaultKind::Framing;
    } else if (name == "noise") {
      kind = board::LineFaultKind::Noise;
    } else {
      r.fail(*k, "'kind' must be framing or noise, got '" + name + "'");
    }
  }
  if (rate != nullptr) {
    if (b != nullptr) {
      r.fail(b->key,
             "'byte' goes with 'at': a fault with a rate spoils only characters the module sends anyway");
    }
    board::RandomLineFault l;
    l.rate = r.number(*rate, 0.0, 1.0);
    l.kind = kind;
    if (from != nullptr) {
      l.from = r.time(*from);
    }
    // A random fault leaves previous alone, so it may stand between two timed ones without
    // affecting their order check: after `at: 2s`, a rate entry and then `at: 1s` still fails.
    m.randomLineFaults.push_back(l);
    return;
  }
  // From here on `at` cannot be null, as an entry with neither key has failed and one with `rate`
  // has returned.
  if (from != nullptr) {
    r.fail(from->key, "'from' goes with 'rate'; a line fault at one time takes 'at'");
  }
  board::LineFault l;
  l.at = r.time(*at);
  r.inOrder(at->value, l.at, previous, "line fault");
  l.kind = kind;
  if (b != nullptr) {
    l.byte = r.byte(b->value, b->name, b->key);
  }
  m.lineFaults.push_back(l);
}

// The list of the kind at place I of the table.
template <std::size_t I>
void readKind(const FieldReader& r, const Field& x, board::ModuleConfig& m) {
  constexpr const auto& kind = std::get<I>(board::kFaultKinds);
  using Fault = typename std::remove_cvref_t<decltype(kind)>::Entry;
  const std::string item(kind.item);
  std::optional<Cycles> previous;  // the timed entries come in time order
  r.list(x, [&](const TreeNode& n) {
    if constexpr (kind.picks == FaultPicks::FramesByRegister || kind.picks == FaultPicks::Deliveries) {
      (m.*kind.member).push_back(pickingFault<Fault>(r, n, item));
    } else if constexpr (std::is_same_v<Fault, board::UnsolicitedBurst>) {
      (m.*kind.member).push_back(unsolicitedBurst(r, n, item, previous));
    } else {
      // A kind newly added to the table stops the build here instead of being read as a line fault
      // by mistake.
      static_assert(std::is_same_v<Fault, board::LineFault> || std::is_same_v<Fault, board::RandomLineFault>,
                    "a fault kind that picks times or characters needs a reader here");
      lineFault(r, n, item, previous, m);
    }
  });
}

}  // namespace

void Loader::loadFaults(const Field& f, board::ModuleConfig& m) const {
  std::vector<std::string_view> keys;
  for (const board::FaultKindInfo& kind : board::kFaultKindInfos) {
    // Kinds may share a key, and a repeated one would show twice in the message for an unknown
    // key; the linear search keeps the table's order, which a std::set would not.
    if (std::find(keys.begin(), keys.end(), kind.key) == keys.end()) {
      keys.push_back(kind.key);
    }
  }
  for (const Field& x : fields(f.value, "faults", keys)) {
    // The first kind of a key reads its list; the line faults read both of
    // theirs.
    bool read = false;
    // Each i carries its number in its type, so it can pick a table entry at compile time while
    // the key is compared at run time. Without `read`, a second kind with the same key would go
    // through the list again and store its entries twice.
    board::forEachFaultKind([&](auto i) {
      if (!read && std::get<i>(board::kFaultKinds).key == x.name) {
        read = true;
        readKind<i>(*this, x, m);
      }
    });
  }
}

}  // namespace tw::sim::loading
