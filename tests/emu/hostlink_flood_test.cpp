// The host port's test image: 40 bytes handed over without a pause, through
// a queue that is full most of the time, half of them by the call that waits
// for room with interrupts taken only where the core really takes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/emu_core.h"
#include "tw/sim/firmware_symbols.h"

namespace emu_test {
namespace {

using namespace tw::board;

constexpr std::size_t kFloodBytes = 40;
constexpr std::uint8_t kFirstByte = 1;
// Start bit, eight data bits, stop bit.
constexpr double kCharCycles = 10.0 * HostPc::kBitCycles;

class EmuHostlinkFlood : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TW_HOSTLINK_FLOOD_IMAGE_PATH))
        << "the test image " << TW_HOSTLINK_FLOOD_IMAGE_PATH
        << " does not exist: build the arm preset first, or point TW_HOSTLINK_FLOOD_IMAGE at it";
  }
};

TEST_P(EmuHostlinkFlood, EveryByteReachesTheHostPcInOrderWithoutAGap) {
  Board board;
  EmuCore core(TW_HOSTLINK_FLOOD_IMAGE_PATH, tw::sim::tarnwickOptions(GetParam()));
  // The 40 characters take about 7 ms on the line.
  const RunResult res = board.run(core, ms(20));
  ASSERT_TRUE(res.halts.empty()) << res.halts.front().what;
  EXPECT_EQ(res.reason, StopReason::Duration);

  // The foreground got past the last call.
  const ElfSymbol* queued = core.image().symbol("HostlinkFlood_queued");
  ASSERT_NE(queued, nullptr);
  const std::uint32_t word = core.readWord(queued->value & ~3U).value_or(0);
  EXPECT_EQ((word >> (8 * (queued->value & 3U))) & 0xFFU, kFloodBytes);

  std::vector<std::uint8_t> want;
  for (std::size_t i = 0; i < kFloodBytes; ++i) {
    want.push_back(static_cast<std::uint8_t>(kFirstByte + i));
  }
  const std::vector<HostByte>& received = board.hostPc().received();
  std::vector<std::uint8_t> got;
  for (const HostByte& b : received) {
    got.push_back(b.value);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(board.hostPc().lineErrors(), 0U);
  // The queue never ran dry while bytes were still to come, so the line
  // never idled between two of them.
  for (std::size_t i = 1; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(static_cast<double>(received[i].t - received[i - 1].t), 1.5 * kCharCycles);
  }
  EXPECT_TRUE(board.nvic().enabled(1));
}

std::string skipName(const ::testing::TestParamInfo<bool>& p) { return p.param ? "Skip" : "NoSkip"; }

INSTANTIATE_TEST_SUITE_P(Modes, EmuHostlinkFlood, ::testing::Bool(), skipName);

}  // namespace
}  // namespace emu_test
