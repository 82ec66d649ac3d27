// Both cores give one verdict at the edges: for each wait of the firmware
// whose outcome turns on a time (the PLL lock check, the fixed waits before
// an answer, the wait before a delivery), the parameter at which the
// outcome flips is found by bisection on the host build and on the image,
// every instruction run, and the two lie within 2 us. And the two clocks
// keep together over an hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scenario_runs.h"
#include "tw/board/cycle_table.h"
#include "tw/board/host_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace tw::sim::testing {
namespace {

using board::Cycles;
using board::Event;
using board::ms;
using board::us;

constexpr Cycles kTolerance = us(2);

// The time of the `n`-th frame (from 0) the module took, or 0 when there was
// none.
Cycles frameTime(const RecordedRun& r, std::size_t n) {
  for (const Event& e : r.events) {
    if (e.is<board::ev::Frame>() && n-- == 0) {
      return e.t;
    }
  }
  return 0;
}

struct Edge {
  const char* name;
  const char* scenario;
  // Sets the parameter the edge is about.
  std::function<void(Scenario&, Cycles)> set;
  // What the run showed that the parameter turns.
  std::function<Cycles(const RecordedRun&)> outcome;
  // The outcome is the same at `lo` as below it, and differs at `hi`.
  Cycles lo;
  Cycles hi;
};

// The least parameter in (lo, hi] at which the outcome differs from the one
// at lo; the outcome at hi differs.
Cycles flipPoint(const Edge& edge, const CoreFactory& core, Cycles lo, Cycles hi) {
  const Scenario base = parseScenario(edge.scenario, edge.name);
  const auto at = [&](Cycles p) {
    Scenario s = base;
    edge.set(s, p);
    return edge.outcome(runRecorded(s, core));
  };
  const Cycles below = at(lo);
  EXPECT_NE(at(hi), below) << "the outcome is the same at both ends";
  while (hi - lo > 1) {
    const Cycles mid = lo + (hi - lo) / 2;
    (at(mid) == below ? lo : hi) = mid;
  }
  return hi;
}

const char* const kPacketScenario = R"(
duration: 3200ms
packets:
  - {at: 2600ms, text: "#HELLO#"}
)";

const Edge kEdges[] = {
    // Start-up samples the lock bit 25 times with a delay between: a lock
    // that comes too late for two locked samples ends in the failure loop.
    {"PllLockDelay", "duration: 5ms\n", [](Scenario& s, Cycles p) { s.peripherals.pllLockDelay = p; },
     [](const RecordedRun& r) { return Cycles{r.outcome.result.halts.empty() ? 0U : 1U}; }, us(400), us(560)},
    // The module starts its delivery; once it has raised CmdResp before the
    // firmware's wait after the 0xC7 write is over, the firmware waits for
    // it to fall, which it does not do before Cmd_pin rises: the greeting is
    // never taken, and no pulse follows.
    {"PacketDelay", kPacketScenario,
     [](Scenario& s, Cycles p) { s.module.packetDelay = board::TimeRange(p); },
     [](const RecordedRun& r) { return Cycles{r.outcome.stats.ledPulses}; }, ms(280), ms(300)},
    // An answer still on its way when the 30 ms after a read of 0xC6 are
    // over: the firmware samples CmdResp until it falls, and the next poll
    // goes out later.
    {"AnswerDelayAfterARead", "duration: 2600ms\n",
     [](Scenario& s, Cycles p) { s.module.answerDelay = board::TimeRange(p); },
     [](const RecordedRun& r) { return frameTime(r, 9); }, ms(20), ms(30)},
    // The same for the 300 ms after a write: the first of the configuration.
    {"AnswerDelayAfterAWrite", "duration: 400ms\n",
     [](Scenario& s, Cycles p) { s.module.answerDelay = board::TimeRange(p); },
     [](const RecordedRun& r) { return frameTime(r, 1); }, ms(290), ms(300)},
};

void PrintTo(const Edge& e, std::ostream* os) { *os << e.name; }

class Edges : public ::testing::TestWithParam<Edge> {};

TEST_P(Edges, FlipWithin2usOnBothCores) {
  ASSERT_TRUE(std::filesystem::is_regular_file(TW_IMAGE_PATH)) << "no image at " << TW_IMAGE_PATH;
  ASSERT_NE(board::CycleTable::besideLibrary(board::HostFirmware::defaultLibraryPath()), nullptr)
      << "the host build has no cycle table beside its library: it is measured on the image at build time";
  const Edge& edge = GetParam();
  const Cycles host = flipPoint(edge, hostFirmwareCore(), edge.lo, edge.hi);
  const Cycles image = flipPoint(edge, imageCore(board::openImageFile(TW_IMAGE_PATH), tarnwickOptions(false)),
                                 edge.lo, edge.hi);
  const Cycles apart = host > image ? host - image : image - host;
  std::printf("%s: flips at %.3f us on the host build, %.3f us on the image (%llu cycles apart)\n", edge.name,
              static_cast<double>(host) / board::kCyclesPerUs,
              static_cast<double>(image) / board::kCyclesPerUs, static_cast<unsigned long long>(apart));
  RecordProperty("apart_cycles", static_cast<int>(apart));
  EXPECT_LE(apart, kTolerance) << "host build " << host << ", image " << image << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Waits, Edges, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<Edge>& i) { return std::string(i.param.name); });

Scenario hourOfGreetings() { return loadScenarioFile(std::string(TW_SCENARIO_DIR) + "/long_run.yaml"); }

// Every event the same, each within the tolerance of its time on the image.
void expectSameTimes(const RecordedRun& host, const RecordedRun& image, Cycles tolerance) {
  ASSERT_EQ(host.events.size(), image.events.size());
  Cycles worst = 0;
  for (std::size_t i = 0; i < host.events.size(); ++i) {
    const Event& h = host.events[i];
    const Event& m = image.events[i];
    ASSERT_EQ(h.body.index(), m.body.index()) << "event " << i;
    const Cycles apart = h.t > m.t ? h.t - m.t : m.t - h.t;
    worst = std::max(worst, apart);
    ASSERT_LE(apart, tolerance) << "event " << i << " at " << board::toSeconds(m.t) << " s on the image, "
                                << board::toSeconds(h.t) << " s on the host build";
  }
  std::printf("%zu events, at most %llu cycles apart\n", host.events.size(),
              static_cast<unsigned long long>(worst));
}

// The image run instruction by instruction is the reference. The hour of
// greetings repeats one receive cycle of about 0.49 s: 10 ppm would be
// 4.9 us a cycle, and every event of the first 20 s (some 40 cycles) within
// 2 us leaves at most 0.05 us a cycle, 0.1 ppm.
TEST(Drift, EveryEventOfTheFirst20sWithin2us) {
  Scenario s = hourOfGreetings();
  s.duration = ms(20'000);
  expectSameTimes(runRecorded(s, hostFirmwareCore()),
                  runRecorded(s, imageCore(board::openImageFile(TW_IMAGE_PATH), tarnwickOptions(false))),
                  kTolerance);
}

// The whole hour against the image with fast-forward (an hour instruction
// by instruction takes minutes): the last delivery on both clocks, under
// 10 ppm of its time apart.
TEST(Drift, AnHourUnder10ppm) {
  const Scenario s = hourOfGreetings();
  const RecordedRun host = runRecorded(s, hostFirmwareCore());
  const RecordedRun image = runRecorded(s, imageCore(board::openImageFile(TW_IMAGE_PATH)));
  const auto lastPacket = [](const RecordedRun& r) {
    Cycles t = 0;
    std::size_t n = 0;
    for (const Event& e : r.events) {
      if (e.is<board::ev::Packet>()) {
        t = e.t;
        ++n;
      }
    }
    return std::pair{n, t};
  };
  const auto [hostPackets, hostAt] = lastPacket(host);
  const auto [imagePackets, imageAt] = lastPacket(image);
  ASSERT_EQ(hostPackets, imagePackets);
  ASSERT_GT(imageAt, ms(3'500'000));
  const Cycles apart = hostAt > imageAt ? hostAt - imageAt : imageAt - hostAt;
  const double ppm = static_cast<double>(apart) * 1e6 / static_cast<double>(imageAt);
  std::printf("delivery %zu at %.6f s on the image, %llu cycles apart: %.3f ppm\n", imagePackets,
              board::toSeconds(imageAt), static_cast<unsigned long long>(apart), ppm);
  EXPECT_LT(ppm, 10.0);
}

}  // namespace
}  // namespace tw::sim::testing
