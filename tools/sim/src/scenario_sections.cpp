// The section loaders: the top level of a scenario and each of its sections
// but the faults (scenario_faults.cpp).
#include "scenario_loader.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <set>

#include "tw/sim/duration.h"

namespace tw::sim::loading {

namespace {

using board::kPacketSize;

// Expectations that count something in the run.
std::optional<ExpectKind> countKind(std::string_view key) {
  // A key missing here gives nullopt and falls to loadExpect's own branches. led_pulses also
  // counts, but takes words besides numbers, so it is read there.
  static constexpr std::pair<std::string_view, ExpectKind> kCounts[] = {
      {"packets", ExpectKind::Packets},
      {"frames", ExpectKind::Frames},
      {"reads", ExpectKind::Reads},
      {"writes", ExpectKind::Writes},
      {"refusals", ExpectKind::Refusals},
      {"edges", ExpectKind::Edges},
      {"host_byte_count", ExpectKind::HostByteCount},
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

}  // namespace

Scenario Loader::load(const TreeNode& root) const {
  Scenario s;
  s.source = source();
  if (root.isNull()) {
    throw ScenarioError(
        source(), 1, 1,
        "the scenario is empty (expected a mapping with keys such as duration, packets, expect)");
  }
  const auto fs = fields(root, "the scenario",
                         {"name", "description", "duration", "seed", "hang_after", "board", "module",
                          "faults", "packets", "edges", "expect"});
  // Sections are read in the order they are written, so a loader must not count on another section
  // having been read; checks across sections wait until after the loop.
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
  // repeat() limits the count of one entry; many entries together could still go past
  // kMaxExpanded, so the totals are checked as well. Two entries of kMaxExpanded packets each pass
  // on their own and fail here.
  std::uint64_t arrivals = 0;
  for (const PacketEntry& p : s.packets) {
    arrivals += p.count;
  }
  std::uint64_t edges = 0;
  for (const EdgeEntry& e : s.edges) {
    edges += e.count;
  }
  if (arrivals > kMaxExpanded || edges > kMaxExpanded) {
    // find cannot return null here: a total above the limit needs entries, which come only from
    // the section of that key. When both totals are too high, `packets` is named.
    fail(*find(fs, arrivals > kMaxExpanded ? "packets" : "edges"),
         "more than " + std::to_string(kMaxExpanded) + " arrivals in one list");
  }
  checkContradictions(fs, s);
  return s;
}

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
      // The last allowed key, resume_breakpoints; a key added to the list above without a branch
      // of its own would land here.
      s.resumeBreakpoints = boolean(x);
    }
  }
}

void Loader::loadModule(const Field& f, board::ModuleConfig& m) const {
  const auto fs = fields(f.value, "module",
                         {"answer_delay", "packet_delay", "cmd_pin_reaction", "bit_cycles", "baud",
                          "baud_error", "sample_window", "registers"});
  // Both end up in m.bitCycles, so given together the later one would quietly replace the other.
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
      // A bit lasts the bus clock divided by the bit rate, so twice the rate halves the cycles.
      // The lower limit of 1 keeps the divisor away from 0.
      m.bitCycles = static_cast<double>(board::kBusHz) / number(x, 1.0, 1.5e6);
    } else if (x.name == "sample_window") {
      m.sampleWindow = number(x, 0.01, 0.49);
    } else if (x.name == "registers") {
      if (!x.value.isMap()) {
        fail(x, "'registers' must be a mapping of register: value, got " + describe(x.value));
      }
      std::set<std::uint8_t> seen;
      for (const auto& kv : x.value.pairs()) {
        // Any register from 0 to 255 may be set, where moduleRegisters takes only those in
        // kModuleRegisterMap. Repeats are found by number: 0x6E and 110 count as the same.
        const std::uint8_t r = byte(kv.first, "register", kv.first);
        if (!seen.insert(r).second) {
          fail(kv.first, "register given twice");
        }
        m.registers[r] = byte(kv.second, "register value", kv.first);
      }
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
    // Only first arrivals have to be in order. A packet at 1 s repeated every 1 s five times may
    // be followed by one at 2 s, so their arrivals interleave.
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
      // asciiBytes has refused everything above 0x7F, so one character is one byte and the size
      // counts characters.
      p.bytes = asciiBytes(*t);
      if (p.bytes.size() != kPacketSize) {
        fail(*t, "a packet's text has 7 characters, this one has " + std::to_string(p.bytes.size()));
      }
    }
    // A packet is held to the time limit by its arrival alone, hence a tail of 0.
    repeat(fs, n, "a packet", p.at, 0, p.every, p.count);
    s.packets.push_back(std::move(p));
  });
}

void Loader::loadEdges(const Field& f, Scenario& s) const {
  std::optional<Cycles> previous;
  list(f, [&](const TreeNode& n) {
    EdgeEntry e;
    const auto fs = fields(n, "an edge", {"at", "width", "every", "count", "jitter"});
    const Field& at = require(fs, n, "at", "an edge");
    e.at = time(at);
    inOrder(at.value, e.at, previous, "edge");
    if (const Field* w = find(fs, "width")) {
      e.width = time(*w);
      if (e.width == 0) {
        fail(*w, "'width' must be longer than 0");
      }
    }
    const Field* jitter = find(fs, "jitter");
    if (jitter != nullptr) {
      e.jitter = time(*jitter);
    }
    // The tail is the width plus the longest delay, so even the last edge at its latest is over
    // within the limit.
    repeat(fs, n, "an edge", e.at, e.width + e.jitter, e.every, e.count);
    // An edge as long as its step would run into the next one: at a width of 2 ms, every 2 ms
    // fails and every 3 ms passes. A single edge has no next one.
    if (e.count > 1 && e.every <= e.width) {
      fail(*find(fs, "every"), "'every' must be longer than the edge's width (" + formatDuration(e.width) +
                                   ") so that the line falls between edges");
    }
    // A late edge must still fall before the next one of its storm rises.
    if (jitter != nullptr && e.count > 1 && e.jitter + e.width >= e.every) {
      // With every 10 ms and width 4 ms, a jitter of 5 ms passes, as an edge 5 ms late ends at 9
      // ms; 6 ms fails, as it would end just when the next may rise.
      fail(*jitter, "'jitter' and 'width' together (" + formatDuration(e.jitter + e.width) +
                        ") must be shorter than 'every' (" + formatDuration(e.every) +
                        ") so that the edges keep their order");
    }
    s.edges.push_back(e);
  });
}

void Loader::loadExpect(const Field& f, Scenario& s) const {
  const auto fs = fields(f.value, "expect", kExpectKeys);
  // Each key becomes one Expectation, in the order written. The chain has no final else, so a key
  // added to kExpectKeys also needs a branch here, or it is stored with only its name set.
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
        // A plain word that is neither of the two is caught here so that the message can name
        // them; countRange's would speak of numbers only. `packet` and `-1` end here, while `3x`
        // goes on to countRange.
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
      // `never` leaves e.time as a new Expectation has it; any other value must be a time.
      if (!(x.value.isScalar() && x.value.scalar() == "never")) {
        e.time = time(x);
      }
    } else if (x.name == "no_halt") {
      e.kind = ExpectKind::NoHalt;
      // Only `true` says something; `false` is refused instead of being stored as if a halt were
      // ruled out.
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
        // Both ends are needed here, where countRange is content with one.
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

}  // namespace tw::sim::loading
