// A scenario: what happens around the firmware during one run (packets over
// the air, the module's timing and faults, edges on the external line) and
// what the run is expected to show.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/board/peripherals.h"
#include "tw/board/radio_module.h"
#include "tw/board/time.h"

namespace tw::sim {

struct FlatYamlNode;
using board::Cycles;

// A problem with a scenario, located in its file. Line and column count from
// 1; 0 means the problem has no single place (an unreadable file).
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string file, int line, int column, const std::string& message);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  int column_;
  std::string message_;
};

// `count` arrivals of the same packet, `every` apart.
struct PacketEntry {
  Cycles at = 0;
  std::vector<std::uint8_t> bytes;
  Cycles every = 0;
  std::uint64_t count = 1;
  friend bool operator==(const PacketEntry&, const PacketEntry&) = default;
};

// `count` rising edges on ExIsr, `every` apart, each held high for `width`.
struct EdgeEntry {
  Cycles at = 0;
  Cycles width = board::us(10);
  Cycles every = 0;
  std::uint64_t count = 1;
  // Each edge comes up to this much later, by a draw from the run's seed:
  // sweeps then try the edge at other moments of the code.
  Cycles jitter = 0;
  friend bool operator==(const EdgeEntry&, const EdgeEntry&) = default;
};

struct CountRange {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  friend bool operator==(const CountRange&, const CountRange&) = default;
};

enum class ExpectKind : std::uint8_t {
  LedPulses,
  Packets,
  Frames,
  Reads,
  Writes,
  Refusals,
  LineErrors,
  Violations,
  StrayAccesses,
  Edges,
  HostBytes,
  HostByteCount,
  ConfiguredBy,
  NoHalt,
  Halt,
  LedPulseLength,
  ModuleRegisters,
};

// led_pulses may be tied to the deliveries instead of a number.
enum class PulseRule : std::uint8_t {
  Count,      // a number or range
  Packets,    // one pulse for every packet delivered
  Greetings,  // one pulse for every delivered packet with HELLO at offsets 1 to 5
};

enum class HaltExpect : std::uint8_t { Any, Hang, Breakpoint, Fault };

struct Expectation {
  ExpectKind kind = ExpectKind::NoHalt;
  std::string key;  // as written in the scenario
  CountRange count;
  PulseRule pulses = PulseRule::Count;
  std::optional<Cycles> time;  // configured_by; empty: never
  Cycles minLength = 0;        // led_pulse_length
  Cycles maxLength = 0;
  std::vector<std::uint8_t> bytes;  // host_bytes
  HaltExpect halt = HaltExpect::Any;
  // module_registers: (register, value) in the scenario's order.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> registers;
  friend bool operator==(const Expectation&, const Expectation&) = default;
};

struct Scenario {
  std::string source;  // file name, for messages
  std::string name;
  std::string description;
  std::optional<Cycles> duration;
  std::uint64_t seed = 1;
  std::optional<Cycles> hangAfter;
  // The chip's own faults, and whether CyHalt's breakpoint is resumed.
  board::PeripheralConfig peripherals;
  bool resumeBreakpoints = false;
  // The module's timing, registers and faults; its packet list is built from
  // `packets` when the run starts.
  board::ModuleConfig module;
  std::vector<PacketEntry> packets;
  std::vector<EdgeEntry> edges;
  std::vector<Expectation> expect;
  friend bool operator==(const Scenario&, const Scenario&) = default;
};

inline constexpr Cycles kDefaultDuration = board::kBusHz * 10;
// More scheduled arrivals than this in one list is a typing error, not a test.
inline constexpr std::uint64_t kMaxExpanded = 2'000'000;

// Parses scenario text; `source` names it in messages. Throws ScenarioError.
Scenario parseScenario(std::string_view text, const std::string& source);
// The same from a flattened tree (tw/sim/flat_yaml.h).
Scenario scenarioFromTree(std::span<const FlatYamlNode> nodes, const std::string& source);
// The largest scenario file read: some 170 times the longest in the tests,
// and small enough that its parse fits in memory whatever the file holds (a
// 1 MiB flow list of numbers takes about 50 MB, a mapping of bare keys
// about 250 MB).
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{1} << 20;

// Reads and parses a scenario file of at most kMaxScenarioBytes. Throws
// ScenarioError.
Scenario loadScenarioFile(const std::string& path);

// The scenario run when none is given, as text and as parsed (from its tree
// made at build time, without parsing the text again).
std::string_view defaultScenarioText();
Scenario defaultScenario();
inline constexpr const char* kDefaultScenarioSource = "<built-in scenario>";

// Every packet arrival and every edge, storms expanded, in time order.
std::vector<board::PacketArrival> expandPackets(const std::vector<PacketEntry>& entries);
// (at, width) of every edge, in time order; `seed` draws their jitter.
std::vector<std::pair<Cycles, Cycles>> expandEdges(const std::vector<EdgeEntry>& entries, std::uint64_t seed);
// Whether an edge's time depends on the seed.
bool edgesJitter(const std::vector<EdgeEntry>& entries);

}  // namespace tw::sim
