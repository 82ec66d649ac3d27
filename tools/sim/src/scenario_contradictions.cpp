// Expectations that no run can meet together, refused at load time.
#include "scenario_loader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tw/sim/stats.h"

namespace tw::sim::loading {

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

}  // namespace tw::sim::loading
