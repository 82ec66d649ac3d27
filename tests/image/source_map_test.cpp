// Addresses of the real image back to its source: functions, files and
// lines from its DWARF, and the call chain of a core stopped in a wait.
#include "tw/board/source_map.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tw/board/board.h"
#include "tw/board/elf_image.h"
#include "tw/board/emu_core.h"

namespace tw::board {
namespace {

class SourceMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH)) << TW_IMAGE_PATH << ": build the arm preset";
  }
};

TEST_F(SourceMapTest, FunctionsFilesAndLines) {
  const SourceMap map(TW_IMAGE_PATH);
  const ElfImage image = ElfImage::load(TW_IMAGE_PATH);
  for (const char* name : {"Rxt", "ReadComm", "Modlink_RXISR", "main"}) {
    SCOPED_TRACE(name);
    const ElfSymbol* s = image.symbol(name);
    ASSERT_NE(s, nullptr);
    const auto where = map.locate(s->value + 2);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->function, name);
    EXPECT_GT(where->line, 0);
    EXPECT_FALSE(where->file.empty());
  }
  EXPECT_NE(map.locate(image.symbol("Rxt")->value)->file.find("Rx.cpp"), std::string::npos);
  // Outside the image's code: nothing to say.
  EXPECT_FALSE(map.locate(0x1FFF9000U).has_value());
  EXPECT_EQ(describeLocation(0x1234, std::nullopt), "0x00001234");
}

TEST_F(SourceMapTest, CallChainOfACoreWaitingInTheReceiveCycle) {
  // A packet delay the firmware cannot follow: it waits for ever for CmdResp
  // inside the receive cycle, which main calls.
  BoardConfig config;
  config.module.packetDelay = ms(100);
  config.module.packets.push_back({ms(3000), {0, 'H', 'E', 'L', 'L', 'O', 0}});
  config.hangAfter = ms(200);
  Board board(config);
  EmuCore core(TW_IMAGE_PATH);
  const RunResult r = board.run(core, ms(10'000));
  ASSERT_EQ(r.reason, StopReason::Halt);
  std::array<std::uint32_t, 16> regs{};
  for (unsigned n = 0; n < 16; ++n) {
    regs[n] = core.reg(n);
  }
  const SourceMap map(TW_IMAGE_PATH);
  const auto read = [&core](std::uint32_t a) { return core.readWord(a); };
  const auto chain = map.callers(regs[15], regs, read);
  std::vector<std::string> names;
  for (const std::uint32_t ret : chain) {
    const auto where = map.locate(ret - 2);
    ASSERT_TRUE(where.has_value());
    names.push_back(where->function);
  }
  // The wait inlined into a transaction, the transaction into the receive
  // cycle, main, and the reset path that called main.
  ASSERT_GE(names.size(), 3U);
  EXPECT_EQ(names[names.size() - 2], "main");
  EXPECT_EQ(names.back(), "CyResetStartup");
  const std::string text = map.describe(regs[15], regs, read);
  EXPECT_NE(text.find(", called from Rxt ("), std::string::npos) << text;
  EXPECT_NE(text.find(", called from main ("), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::board
