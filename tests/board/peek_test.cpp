// A debugger's look at the device registers: it sees what a read would
// return and leaves every model as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_bits.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"

using namespace tw::board;
using namespace tw::testing::chip;

namespace {

constexpr double kPortBit = 16.0 * 156;

BoardConfig busyConfig() {
  BoardConfig c;
  c.peripherals.pllLockFlicker = true;
  return c;
}

// Something in every register that a read changes: two bytes in the radio
// receiver's FIFO, an edge latched in the pin interrupt, a locked PLL whose
// lock bit flickers, interrupts enabled and pending.
void prime(Board& board) {
  Bus& bus = board.bus();
  bus.write(chip::clockDivider(chip::kRadioClock), 155, 16);
  bus.write(chip::kActiveEnables, kRadioClockEnable, 8);
  bus.write(chip::kRadioRxPeriod, 0x75, 8);
  bus.write(chip::kRadioRxMask, kRxByteWaiting, 8);
  bus.write(chip::kRadioRxShifterAux, kAuxCounterRun, 8);
  bus.write(chip::kRadioRxStatusAux, kAuxIntEnable, 8);
  for (const int b : {0x5A, 0xC3}) {
    const SerialChar c = SerialChar::uniform(board.now() + 100, kPortBit, static_cast<std::uint8_t>(b), 8);
    board.sched().at(c.end, [&board, c] { board.line(PinId::Rx1).send(c); });
    board.sched().advanceTo(c.end);
  }
  bus.write(chip::picu15IntType(chip::kExIsrPin), chip::kIntTypeRising, 8);
  board.scheduleEdge(board.now() + us(10));
  bus.write(chip::kPllConfig, chip::kPllEnable, 8);
  bus.write(chip::kNvicSetEnable, 0x1001U, 32);
  board.sched().advanceBy(ms(2));
}

std::vector<Register> readableRegisters(Board& board) {
  std::vector<RegisterFile*> files = board.peripherals().registerFiles();
  files.push_back(&board.nvic());
  std::vector<Register> regs;
  for (RegisterFile* f : files) {
    for (const Register& r : f->registers()) {
      if (readable(r.access)) {
        regs.push_back(r);
      }
    }
  }
  return regs;
}

TEST(Peek, SeesWhatAReadWouldAndChangesNothing) {
  Board probe(busyConfig());
  const std::vector<Register> regs = readableRegisters(probe);
  ASSERT_GT(regs.size(), 20U);
  for (const Register& r : regs) {
    SCOPED_TRACE(std::string(r.name));
    const unsigned width = 8 * r.bytes;
    Board looked(busyConfig());
    Board untouched(busyConfig());
    prime(looked);
    prime(untouched);
    const auto first = looked.bus().peek(r.addr, width);
    const auto second = looked.bus().peek(r.addr, width);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, second);
    // Two reads: the first is what the peek saw, the second shows whether
    // the peek took or cleared anything a read would have.
    for (int i = 0; i < 2; ++i) {
      const std::uint32_t want = untouched.bus().read(r.addr, width);
      EXPECT_EQ(looked.bus().read(r.addr, width), want) << "read " << i;
      if (i == 0) {
        EXPECT_EQ(*first, want);
      }
    }
    EXPECT_EQ(looked.nvic().requested(), untouched.nvic().requested());
  }
}

TEST(Peek, StatesThatReadsChangeAreWhereThePeekFindsThem) {
  Board board(busyConfig());
  prime(board);
  Bus& bus = board.bus();
  // Each of these changes on a read; peeked, they stay.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bus.peek(chip::kRadioRxFifo, 8), 0x5AU);
    EXPECT_EQ(bus.peek(chip::kRadioRxStatus, 8), kRxByteWaiting);
    EXPECT_EQ(bus.peek(chip::kPicu15Status, 8), 1U << chip::kExIsrPin);
  }
  EXPECT_TRUE(board.nvic().pending(chip::kExIsrIrq)) << "the latch still requests its interrupt";
  EXPECT_EQ(bus.read(chip::kRadioRxFifo, 8), 0x5AU);
  EXPECT_EQ(bus.peek(chip::kRadioRxFifo, 8), 0xC3U);
  EXPECT_EQ(bus.read(chip::kPicu15Status, 8), 1U << chip::kExIsrPin);
  EXPECT_EQ(bus.peek(chip::kPicu15Status, 8), 0U);
}

TEST(Peek, LeavesSysTicksCountFlag) {
  constexpr std::uint32_t kEnable = 1U << 0;
  constexpr std::uint32_t kCountFlag = 1U << 16;
  Board board;
  Bus& bus = board.bus();
  bus.write(chip::kSysTickRvr, 99, 32);
  bus.write(chip::kSysTickCsr, kEnable, 32);
  board.sched().advanceBy(250);  // past two zeros
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bus.peek(chip::kSysTickCsr, 32).value_or(0) & kCountFlag, kCountFlag);
  }
  EXPECT_EQ(bus.read(chip::kSysTickCsr, 32) & kCountFlag, kCountFlag);
  EXPECT_EQ(bus.peek(chip::kSysTickCsr, 32).value_or(kCountFlag) & kCountFlag, 0U);
  EXPECT_EQ(bus.read(chip::kSysTickCsr, 32) & kCountFlag, 0U);
}

TEST(Peek, IsNoReadOfASharedRegister) {
  for (const SharedRegister& r : Peripherals::sharedRegisters()) {
    SCOPED_TRACE(std::string(r.name));
    Board board;
    std::vector<std::string> violations;
    board.events().listen([&](const Event& e) {
      if (const auto* v = e.as<ev::Violation>()) {
        violations.push_back(v->what);
      }
    });
    // Had the unmasked peek counted as the read of a read-modify-write, the
    // masked write after it would be one with interrupts unmasked between.
    board.setPrimask(false);
    const auto v = board.bus().peek(r.addr, 8);
    ASSERT_TRUE(v.has_value());
    board.setPrimask(true);
    board.bus().write(r.addr, *v | kAuxIntEnable, 8);
    EXPECT_TRUE(violations.empty()) << violations.front();
  }
}

TEST(Peek, FindsNothingWhereNoDeviceIsAndReportsNoFault) {
  Board board;
  EXPECT_FALSE(board.bus().peek(chip::kPeriphBase + chip::kPeriphSize - 4, 32).has_value());
  EXPECT_TRUE(board.halts().empty());
  EXPECT_FALSE(board.stopRequested());
}

}  // namespace
