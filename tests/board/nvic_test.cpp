// The interrupt controller model: what the firmware's masking and priority
// scheme relies on.
#include <gtest/gtest.h>

#include "tw/board/chip.h"
#include "tw/board/nvic.h"
#include "tw/board/scb.h"

namespace chip = tw::board::chip;
using tw::board::kIrqBase;
using tw::board::Nvic;

namespace {

class NvicTest : public ::testing::Test {
 protected:
  void enable(std::uint32_t mask) { nvic.write(chip::kNvicSetEnable, mask, 32); }
  void priority(unsigned irq, unsigned level) {
    nvic.write(chip::kNvicPriority0 + irq, level << chip::kPriorityShift, 8);
  }
  Nvic nvic;
  tw::board::SystemControl scb{nvic};
};

TEST_F(NvicTest, PulsePendingWhileDisabledIsTakenOnEnable) {
  nvic.pulse(12);
  EXPECT_FALSE(nvic.nextToTake(false));
  EXPECT_TRUE(nvic.pending(12));
  enable(1U << 12);
  ASSERT_TRUE(nvic.nextToTake(false));
  EXPECT_EQ(*nvic.nextToTake(false), kIrqBase + 12);
  nvic.enter(kIrqBase + 12);
  EXPECT_FALSE(nvic.pending(12));
  EXPECT_FALSE(nvic.nextToTake(false));
}

TEST_F(NvicTest, PrimaskHoldsEverythingBack) {
  enable(0x1);
  nvic.pulse(0);
  EXPECT_FALSE(nvic.nextToTake(true));
  EXPECT_TRUE(nvic.nextToTake(false));
}

TEST_F(NvicTest, MoreUrgentPreemptsAndEqualOrLessWaits) {
  priority(0, 0);
  priority(1, 1);
  priority(12, 7);
  enable(0x1003);
  nvic.pulse(1);
  ASSERT_EQ(nvic.nextToTake(false), kIrqBase + 1);
  nvic.enter(kIrqBase + 1);
  nvic.pulse(12);  // less urgent: waits
  EXPECT_FALSE(nvic.nextToTake(false));
  nvic.pulse(0);  // more urgent: nests
  ASSERT_EQ(nvic.nextToTake(false), kIrqBase + 0);
  nvic.enter(kIrqBase + 0);
  EXPECT_EQ(nvic.depth(), 2U);
  EXPECT_EQ(nvic.runningPriority(), 0);
  nvic.exit(kIrqBase + 0);
  EXPECT_FALSE(nvic.nextToTake(false));  // 12 still below the running 1
  nvic.exit(kIrqBase + 1);
  EXPECT_EQ(nvic.nextToTake(false), kIrqBase + 12);
}

TEST_F(NvicTest, TiesGoToTheLowerNumber) {
  priority(3, 2);
  priority(5, 2);
  enable(0x28);
  nvic.pulse(5);
  nvic.pulse(3);
  EXPECT_EQ(nvic.nextToTake(false), kIrqBase + 3);
}

TEST_F(NvicTest, LevelRequestRepeatsUntilReleased) {
  enable(0x1);
  nvic.setLine(0, true);
  ASSERT_TRUE(nvic.nextToTake(false));
  nvic.enter(kIrqBase);
  EXPECT_FALSE(nvic.nextToTake(false));  // active: not pending again meanwhile
  nvic.exit(kIrqBase);
  EXPECT_TRUE(nvic.nextToTake(false));  // still asserted after return
  nvic.write(chip::kNvicClearPending, 0x1, 32);
  EXPECT_TRUE(nvic.pending(0));  // clearing cannot beat an asserted line
  nvic.setLine(0, false);
  EXPECT_FALSE(nvic.nextToTake(false));
}

TEST_F(NvicTest, RegistersReadBackAndWriteOnlyTheirBits) {
  enable(0x1003);
  nvic.write(chip::kNvicClearEnable, 0x1, 32);
  EXPECT_EQ(nvic.read(chip::kNvicSetEnable, 32), 0x1002U);
  nvic.write(chip::kNvicSetPending, 0x2, 32);
  EXPECT_EQ(nvic.read(chip::kNvicSetPending, 32), 0x2U);
  nvic.write(chip::kNvicClearPending, 0x2, 32);
  EXPECT_EQ(nvic.read(chip::kNvicSetPending, 32), 0x0U);
  // Only the three top bits of a priority byte exist.
  nvic.write(chip::nvicPriority(12), 0xFF, 8);
  EXPECT_EQ(nvic.read(chip::nvicPriority(12), 8), 0xE0U);
  scb.write(chip::kVectorTableOffset, chip::kSramBase + 0x7F, 32);
  EXPECT_EQ(nvic.vtor(), chip::kSramBase);
}

TEST_F(NvicTest, HardFaultIgnoresPrimask) {
  nvic.raiseHardFault();
  EXPECT_EQ(nvic.nextToTake(true), tw::board::kHardFault);
}

}  // namespace

// SVCall's priority lives in the top byte of SHPR2 (three bits of it
// implemented, 0 after reset); while SVCall runs, only what is more urgent
// pre-empts it.
TEST_F(NvicTest, SvCallPriorityComesFromShpr2) {
  constexpr std::uint32_t kShpr2 = chip::kShpr2;
  EXPECT_EQ(nvic.priorityOf(tw::board::kSvCall), 0);
  scb.write(kShpr2, 0xFFFFFFFFU, 32);
  EXPECT_EQ(scb.read(kShpr2, 32), 0xE0000000U);
  EXPECT_EQ(scb.read(kShpr2 + 3, 8), 0xE0U);
  EXPECT_EQ(scb.read(kShpr2, 8), 0U);
  scb.write(kShpr2 + 3, 0x5F, 8);
  EXPECT_EQ(nvic.priorityOf(tw::board::kSvCall), 0x40);
  EXPECT_EQ(scb.read(kShpr2 + 2, 16), 0x4000U);

  enable(0x3);
  priority(0, 1);  // 0x20: more urgent than SVCall
  priority(1, 3);  // 0x60: less
  nvic.enter(tw::board::kSvCall);
  EXPECT_EQ(nvic.runningPriority(), 0x40);
  nvic.pulse(1);
  EXPECT_FALSE(nvic.nextToTake(false));
  nvic.pulse(0);
  EXPECT_EQ(nvic.nextToTake(false), std::optional<unsigned>(kIrqBase));
  nvic.exit(tw::board::kSvCall);
  EXPECT_EQ(nvic.runningPriority(), 256);
  EXPECT_EQ(nvic.depth(), 0U);
}
