// The real image on the board: it configures the module at start and
// acknowledges a greeting with a 50 ms LED pulse, with and without
// fast-forward.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "tw/board/board.h"
#include "tw/board/emu_core.h"
#include "tw/board/host_core.h"
#include "tw/sim/firmware_symbols.h"

namespace emu_test {
namespace {

using namespace tw::board;

const std::vector<std::uint8_t> kGreeting = {0x01, 'H', 'E', 'L', 'L', 'O', 0x00};

struct Seen {
  std::vector<ev::Frame> frames;
  std::vector<std::pair<Cycles, bool>> led;
};

class EmuImage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH))
        << "the image " << TW_IMAGE_PATH
        << " does not exist: build the arm preset first, or point TW_IMAGE at it";
  }
};

TEST_P(EmuImage, ConfiguresTheModuleAndAcknowledgesAGreeting) {
  const Cycles arrival = ms(2500);
  BoardConfig config;
  config.module.packets.push_back(PacketArrival{arrival, kGreeting});
  Board board(config);
  Seen seen;
  board.events().listen([&seen](const Event& e) {
    if (const auto* f = e.as<ev::Frame>()) {
      seen.frames.push_back(*f);
    } else if (const auto* l = e.as<ev::Led>()) {
      seen.led.emplace_back(e.t, l->on);
    }
  });
  EmuCore core(TW_IMAGE_PATH, tw::sim::tarnwickOptions(GetParam()));
  const RunResult res = board.run(core, ms(3200));
  ASSERT_TRUE(res.halts.empty()) << res.halts.front().what;
  EXPECT_EQ(res.reason, StopReason::Duration);

  // Start-up: the eight configuration writes, each acknowledged once.
  ASSERT_GE(seen.frames.size(), 8U);
  const int configured[] = {0x59, 0x54, 0x6E, 0xD3, 0x4F, 0x81, 0x4B, 0x6C};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(seen.frames[i].kind, FrameKind::Write) << "frame " << i;
    EXPECT_EQ(seen.frames[i].reg, configured[i]) << "frame " << i;
  }
  EXPECT_EQ(board.module().counters().packetsDelivered, 1U);

  // One pulse, after the packet arrived, 50 ms long.
  ASSERT_EQ(seen.led.size(), 2U);
  EXPECT_TRUE(seen.led[0].second);
  EXPECT_FALSE(seen.led[1].second);
  EXPECT_GT(seen.led[0].first, arrival);
  const double pulse = static_cast<double>(seen.led[1].first - seen.led[0].first);
  EXPECT_NEAR(pulse, static_cast<double>(ms(50)), static_cast<double>(ms(50)) * 0.01);

  // The figures a report shows.
  EXPECT_GT(core.instructions(), 0U);
  ASSERT_TRUE(core.stackDepth().has_value());
  EXPECT_GT(*core.stackDepth(), 0U);
  EXPECT_LT(*core.stackDepth(), 2048U);
  bool rxHandler = false;
  for (const auto& f : core.handlerFigures()) {
    if (f.exception == 16) {
      rxHandler = true;
      EXPECT_EQ(f.name, "Modlink_RXISR");
      EXPECT_GT(f.runs, 8U);  // at least the answers to the configuration writes
      EXPECT_LE(f.minInstructions, f.medianInstructions);
      EXPECT_LE(f.medianInstructions, f.maxInstructions);
    }
  }
  EXPECT_TRUE(rxHandler);
}

std::string skipName(const ::testing::TestParamInfo<bool>& p) { return p.param ? "Skip" : "NoSkip"; }

INSTANTIATE_TEST_SUITE_P(Modes, EmuImage, ::testing::Bool(), skipName);

}  // namespace
}  // namespace emu_test

namespace emu_test {
namespace {

std::vector<Event> recordRun(EmuCore& core, BoardConfig config, Cycles duration) {
  Board board(std::move(config));
  std::vector<Event> events;
  board.events().listen([&events](const Event& e) { events.push_back(e); });
  board.run(core, duration);
  return events;
}

TEST(EmuImageRuns, EveryRunStartsFromPowerUpAndRepeatsExactly) {
  ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH)) << TW_IMAGE_PATH;
  BoardConfig config;
  config.module.packets.push_back(PacketArrival{ms(2500), kGreeting});
  EmuCore core(TW_IMAGE_PATH, tw::sim::tarnwickOptions());
  const auto first = recordRun(core, config, ms(3200));
  const std::uint64_t instructions = core.instructions();
  const auto second = recordRun(core, config, ms(3200));
  EXPECT_EQ(core.instructions(), instructions);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_GT(first.size(), 8U);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], second[i]) << "event " << i;
  }
}

TEST(EmuImageRuns, PllThatNeverLocksEndsInTheStartupFailureLoop) {
  ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH)) << TW_IMAGE_PATH;
  BoardConfig config;
  config.peripherals.pllNeverLocks = true;
  // The second core takes the engine the first one left, with the image's
  // blocks translated and chained: the halt still names the loop it is in.
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    Board board(config);
    EmuCore core(TW_IMAGE_PATH, tw::sim::tarnwickOptions());
    const RunResult res = board.run(core, ms(1000));
    EXPECT_EQ(res.reason, StopReason::Halt);
    ASSERT_EQ(res.halts.size(), 1U);
    EXPECT_EQ(res.halts[0].kind, HaltKind::Hang);
    EXPECT_EQ(res.halts[0].what, "endless loop: start-up failure loop");
    EXPECT_EQ(res.halts[0].code, 3U);
    EXPECT_EQ(res.halts[0].where.rfind("CyStartupHalt (firmware/platform/target/services.cpp:", 0), 0U)
        << res.halts[0].where;
    EXPECT_NE(res.halts[0].where.find("called from CyClockStartup"), std::string::npos) << res.halts[0].where;
    // 25 samples 480 cycles apart, then the loop.
    EXPECT_GE(res.halts[0].t, Cycles{25} * 480);
    EXPECT_LT(res.halts[0].t, ms(2));
  }
}

// What a person reads off a run: the frames other than the status polls,
// packets and LED changes.
std::vector<Event> milestones(const std::function<std::unique_ptr<Core>(Board&)>& makeCore, Cycles duration) {
  BoardConfig config;
  config.module.packets.push_back(PacketArrival{ms(2500), kGreeting});
  Board board(config);
  std::vector<Event> out;
  board.events().listen([&out](const Event& e) {
    const auto* frame = e.as<ev::Frame>();
    const bool poll = frame != nullptr && frame->reg == 0xC6;
    if ((frame != nullptr && !poll) || e.is<ev::Packet>() || e.is<ev::Led>() || e.is<ev::Halt>()) {
      out.push_back(e);
    }
  });
  const std::unique_ptr<Core> core = makeCore(board);
  board.run(*core, duration);
  return out;
}

TEST(EmuImageRuns, BehavesAsTheHostBuildDoes) {
  ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH)) << TW_IMAGE_PATH;
  const auto emulated = milestones(
      [](Board&) -> std::unique_ptr<Core> {
        return std::make_unique<EmuCore>(TW_IMAGE_PATH, tw::sim::tarnwickOptions());
      },
      ms(3200));
  const auto hosted = milestones(
      [](Board& b) -> std::unique_ptr<Core> { return std::make_unique<HostFirmware>(b); }, ms(3200));
  ASSERT_EQ(emulated.size(), hosted.size());
  ASSERT_EQ(emulated.size(), 8U + 1U + 1U + 2U);  // configuration, 0xC7, packet, LED on and off
  for (std::size_t i = 0; i < emulated.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(emulated[i].body, hosted[i].body);
    // Both count bus cycles their own way; they stay within a millisecond.
    EXPECT_NEAR(static_cast<double>(emulated[i].t), static_cast<double>(hosted[i].t),
                static_cast<double>(ms(1)));
  }
}

}  // namespace
}  // namespace emu_test
