// The worst-case stack bound the build computes for the image: the linker
// reserves at least that much, the sums add up, the priorities it assumed
// are the ones the firmware gives its interrupts, and a run that drives
// every handler never goes deeper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "regmap.h"
#include "tw/board/board.h"
#include "tw/board/elf_image.h"
#include "tw/board/emu_core.h"
#include "tw/sim/firmware_symbols.h"

namespace tw::board {
namespace {

// The hardware stacks these eight words, 32 bytes, on exception entry and may add a padding word
// to align the stack, so a level's frame_bytes is checked to be at least this, not equal.
constexpr std::uint32_t kExceptionFrame = 8 * 4;  // r0-r3, r12, lr, pc, xPSR
// Interrupt n sits at entry CY_INT_IRQ_BASE + n of the vector table; the entries below belong to
// reset and the exceptions, so they are taken off.
constexpr std::uint32_t kIrqs = CY_NUM_VECTORS - CY_INT_IRQ_BASE;

class StackBound : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves only SetUp itself; googletest then skips the test body, so no test
    // reads an unparsed report.
    ASSERT_TRUE(std::filesystem::exists(TW_STACK_JSON_PATH))
        << TW_STACK_JSON_PATH << ": build the arm preset, whose size report writes it";
    std::ifstream in(TW_STACK_JSON_PATH);
    bound_ = nlohmann::json::parse(in);
    image_ = ElfImage::load(TW_IMAGE_PATH);
  }
  std::uint32_t bound() const { return bound_.at("bound").get<std::uint32_t>(); }

  nlohmann::json bound_;
  ElfImage image_;
};

TEST_F(StackBound, TheLinkerReservesAtLeastTheBound) {
  const ElfSymbol* reserved = image_.symbol("tw_stack_min");
  ASSERT_NE(reserved, nullptr);
  // The value of tw_stack_min is itself a number of bytes, not an address, so it compares directly
  // with the report.
  EXPECT_EQ(bound_.at("reserved").get<std::uint32_t>(), reserved->value);
  EXPECT_GE(reserved->value, bound());
  // And static storage leaves that much below the top of SRAM.
  const ElfSymbol* bssEnd = image_.symbol("tw_bss_end");
  ASSERT_NE(bssEnd, nullptr);
  EXPECT_GE(CYDEV_SRAM_BASE + CYDEV_SRAM_SIZE - bssEnd->value, bound());
}

TEST_F(StackBound, IsTheThreadChainPlusOneFrameAndHandlerPerLevel) {
  const auto& nesting = bound_.at("nesting");
  ASSERT_FALSE(nesting.empty());
  std::uint32_t sum = bound_.at("thread").at("bytes").get<std::uint32_t>();
  std::uint32_t deepestHandler = 0;
  int previous = 256;  // the thread's priority: below every exception's
  for (const auto& level : nesting) {
    SCOPED_TRACE(level.dump());
    const int priority = level.at("priority").get<int>();
    // A smaller number is more urgent, and only a more urgent exception preempts a running one.
    // Strictly falling numbers therefore also mean that each priority adds to the sum at most
    // once.
    EXPECT_LT(priority, previous) << "levels must nest from the least urgent to the most";
    previous = priority;
    const auto frame = level.at("frame_bytes").get<std::uint32_t>();
    EXPECT_GE(frame, kExceptionFrame);
    const auto handler = level.at("handler_bytes").get<std::uint32_t>();
    sum += frame + handler;
    deepestHandler = std::max(deepestHandler, frame + handler);
    EXPECT_EQ(level.at("chain").front(), level.at("handler"));
  }
  EXPECT_GT(bound(), 0U);
  EXPECT_EQ(bound(), sum);
  EXPECT_GE(bound(), deepestHandler + bound_.at("thread").at("bytes").get<std::uint32_t>());
  // The hard fault preempts every configurable level, so it is among them.
  EXPECT_TRUE(std::any_of(nesting.begin(), nesting.end(),
                          [](const nlohmann::json& l) { return l.at("priority").get<int>() == -1; }));
}

TEST_F(StackBound, EveryChainFunctionIsInTheImageAndItsFramesAddUp) {
  const auto& frames = bound_.at("frames");
  // Uses EXPECT because a fatal assertion cannot return from a lambda that yields a value. A name
  // missing from frames makes at() throw instead of counting as zero bytes.
  auto chainBytes = [&frames, this](const nlohmann::json& chain) {
    std::uint32_t bytes = 0;
    for (const auto& f : chain) {
      const std::string name = f.get<std::string>();
      EXPECT_NE(image_.symbol(name), nullptr) << name << " is not in the image";
      bytes += frames.at(name).get<std::uint32_t>();
    }
    return bytes;
  };
  const auto& thread = bound_.at("thread");
  EXPECT_EQ(thread.at("chain").front(), "CyResetHandler");
  EXPECT_EQ(chainBytes(thread.at("chain")), thread.at("bytes").get<std::uint32_t>());
  for (const auto& level : bound_.at("nesting")) {
    SCOPED_TRACE(level.at("handler").get<std::string>());
    EXPECT_EQ(chainBytes(level.at("chain")), level.at("handler_bytes").get<std::uint32_t>());
  }
}

// Runs the image with a greeting, edges on ExIsr and the host port's
// transmit interrupt pended by hand, so that every handler runs.
class StackBoundRun : public StackBound {
 protected:
  void SetUp() override {
    StackBound::SetUp();
    // A fatal failure in the base SetUp returns only from there; without this test the code below
    // would go on to run an image that may not exist.
    if (HasFatalFailure()) {
      return;
    }
    BoardConfig config;
    config.module.packets.push_back({ms(2600), {0x01, 'H', 'E', 'L', 'L', 'O', 0x00}});
    board_ = std::make_unique<Board>(config);
    // The edges come at 2700 to 2720 ms and the pulses at 2800 to 2828 ms, after the greeting at
    // 2600 ms and before the run's limit of 3200 ms. The callback reaches the board through this,
    // so the fixture has to outlive the run.
    for (unsigned i = 0; i < 5; ++i) {
      board_->scheduleEdge(ms(2700) + ms(5) * i);
      board_->sched().at(ms(2800) + ms(7) * i,
                         [this] { board_->nvic().pulse(Hostlink_TXInternalInterrupt__INTC_NUMBER); });
    }
    core_ = std::make_unique<EmuCore>(TW_IMAGE_PATH, tw::sim::tarnwickOptions());
    result_ = board_->run(*core_, ms(3200));
  }
  // Members are destroyed in reverse order, so the core goes before the board it ran on.
  std::unique_ptr<Board> board_;
  std::unique_ptr<EmuCore> core_;
  RunResult result_;
};

TEST_F(StackBoundRun, NoRunGoesDeeperThanTheBound) {
  ASSERT_TRUE(result_.halts.empty()) << result_.halts.front().what;
  const auto depth = core_->stackDepth();
  ASSERT_TRUE(depth.has_value());
  // A depth of zero would satisfy any bound, so it counts as a measurement that saw nothing.
  EXPECT_GT(*depth, 0U);
  EXPECT_LE(*depth, bound());
  std::map<std::string, std::uint64_t> runs;
  for (const HandlerFigures& h : core_->handlerFigures()) {
    runs[h.name] += h.runs;
  }
  for (const char* name : {"Modlink_RXISR", "Hostlink_TXISR", "ExInterrupt"}) {
    EXPECT_GT(runs[name], 0U) << name << " never ran: the run does not show its stack use";
  }
}

TEST_F(StackBoundRun, AssumesThePrioritiesTheFirmwareGivesItsInterrupts) {
  ASSERT_TRUE(result_.halts.empty()) << result_.halts.front().what;
  std::map<std::string, std::vector<int>> assumed;
  for (const auto& level : bound_.at("nesting")) {
    assumed[level.at("handler").get<std::string>()].push_back(level.at("priority").get<int>());
  }
  // Start-up points the vector table offset at the RAM table.
  const ElfSymbol* table = image_.symbol("CyRamVectors");
  ASSERT_NE(table, nullptr);
  const ElfSymbol* fallback = image_.symbol("IntDefaultHandler");
  ASSERT_NE(fallback, nullptr);
  unsigned installed = 0;
  for (std::uint32_t irq = 0; irq < kIrqs; ++irq) {
    // The table holds one 4-byte address per vector and is read from the core's memory after the
    // run, since the firmware fills it only while running.
    const auto vector = core_->readWord(table->value + 4 * (CY_INT_IRQ_BASE + irq));
    ASSERT_TRUE(vector.has_value());
    // Bit 0 of a vector marks Thumb code and is no part of the address: 0x1235 and 0x1234 name the
    // same function. Entries left at the default handler are not installed interrupts.
    if ((*vector & ~1U) == (fallback->value & ~1U)) {
      continue;
    }
    ++installed;
    const ElfSymbol* handler = image_.symbolAt(*vector);
    ASSERT_NE(handler, nullptr) << "irq " << irq;
    SCOPED_TRACE(handler->name);
    // The priority sits in the upper bits of the byte; shifted down it is on the report's scale.
    const int priority = board_->nvic().priorityByte(irq) >> CY_INT_PRIORITY_SHIFT;
    const auto it = assumed.find(handler->name);
    ASSERT_NE(it, assumed.end()) << "the bound leaves out a handler the firmware installs";
    EXPECT_NE(std::find(it->second.begin(), it->second.end(), priority), it->second.end())
        << "irq " << irq << " runs at priority " << priority;
  }
  // Pins the count, so that a table full of defaults cannot pass with the loop having checked
  // nothing.
  EXPECT_EQ(installed, 3U);
}

}  // namespace
}  // namespace tw::board
