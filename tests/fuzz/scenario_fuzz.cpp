// The scenario loader on any bytes: a scenario, or an error located in the
// file; never a crash, a hang or unbounded memory. An accepted scenario's
// repetitions all lie within the supported range of simulated time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tw/sim/duration.h"
#include "tw/sim/scenario.h"

namespace {

using namespace tw::sim;

// Expanding two million arrivals is the loader's bound, not news: only
// smaller lists are expanded and checked.
constexpr std::uint64_t kExpandAtMost = 100'000;

void checkExpansion(const Scenario& s) {
  std::uint64_t arrivals = 0;
  for (const PacketEntry& p : s.packets) {
    arrivals += p.count;
  }
  for (const EdgeEntry& e : s.edges) {
    arrivals += e.count;
  }
  if (arrivals > kExpandAtMost) {
    return;
  }
  Cycles previous = 0;
  for (const auto& p : expandPackets(s.packets)) {
    if (p.at > kMaxTime || p.at < previous) {
      tw::fuzz::broken("packets in time order within a year", std::to_string(p.at).c_str());
    }
    previous = p.at;
  }
  previous = 0;
  for (const auto& [at, width] : expandEdges(s.edges, s.seed)) {
    if (at + width > kMaxTime || at < previous) {
      tw::fuzz::broken("edges in time order within a year", std::to_string(at).c_str());
    }
    previous = at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxScenarioBytes) {
    return -1;  // loadScenarioFile refuses it before parsing
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    checkExpansion(parseScenario(text, "fuzz.yaml"));
  } catch (const ScenarioError& e) {
    const std::string prefix =
        "fuzz.yaml:" + std::to_string(e.line()) + ":" + std::to_string(e.column()) + ": error: ";
    if (e.line() < 1 || e.column() < 1 || std::string(e.what()).rfind(prefix, 0) != 0 ||
        e.message().empty()) {
      tw::fuzz::broken("an error with file:line:col", e.what());
    }
  }
  return 0;
}
