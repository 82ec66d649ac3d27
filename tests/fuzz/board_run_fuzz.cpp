// A short run of the host build of the firmware on the board under any
// scenario the loader accepts, with every output written (to nowhere): it
// runs to its end, whatever the scenario sets; never a crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "tw/sim/event_log.h"
#include "tw/sim/scenario.h"
#include "tw/sim/summary.h"
#include "tw/sim/timeline.h"
#include "tw/sim/vcd.h"

namespace {

using namespace tw::sim;

// Long enough for start-up, the configuration and the first packets a
// scenario with short module delays brings; short enough for many runs.
constexpr Cycles kLongestRun = tw::board::kBusHz * 3;
// Scenarios that schedule more than this are the loader's business (its
// bound is kMaxExpanded); here they would only slow the fuzzer down.
constexpr std::uint64_t kMostArrivals = 10'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxScenarioBytes) {
    return -1;
  }
  Scenario s;
  try {
    s = parseScenario(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.yaml");
  } catch (const ScenarioError&) {
    return -1;  // the loader's fuzz target checks its errors
  }
  std::uint64_t arrivals = 0;
  for (const PacketEntry& p : s.packets) {
    arrivals += p.count;
  }
  for (const EdgeEntry& e : s.edges) {
    arrivals += e.count;
  }
  if (arrivals > kMostArrivals) {
    return -1;
  }
  DurationAndSeed settings = durationAndSeedFor(s, std::nullopt, std::nullopt);
  settings.duration = std::min(settings.duration, kLongestRun);

  tw::fuzz::NullStream out;
  Timeline timeline(out);
  EventLog events(out);
  VcdWriter vcd(out, "fuzz");
  // Anything a run of an accepted scenario throws is a bug: it propagates.
  const RunOutcome outcome = runScenario(s, settings, hostFirmwareCore(), {&timeline, &events, &vcd});
  if (outcome.result.endTime > settings.duration) {
    tw::fuzz::broken("a run ends by its duration", std::to_string(outcome.result.endTime).c_str());
  }
  printSummary(out, s, settings, outcome, false);
  return 0;
}
