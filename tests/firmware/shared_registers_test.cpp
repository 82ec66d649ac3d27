// Registers that hold bits of several blocks (the auxiliary control bytes the
// two ports share with CmdControl, Nodlamp and Replyline, and the clock
// enables of the three dividers) are changed with every interrupt masked
// from the read to the write, whichever operation changes them.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Hostlink.h"
#include "Hostlink_IntClock.h"
#include "Modlink.h"
#include "Modlink_IntClock.h"
#include "Replyline.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

// The steps run in table order on one board, so each operation starts from the state the one
// before it left. Results are gathered while the firmware runs and compared only after exec has
// returned.
TEST(SharedRegisters, EveryChangeRunsWithInterruptsMasked) {
  using Regs = std::set<std::uint32_t>;
  // The radio port's set holds two auxiliary control registers besides the active and standby
  // clock enables. The host port's operations are expected to change the clock enables alone, so
  // an auxiliary register turning up there fails the comparison.
  const Regs radioPort{CYREG_B1_UDB08_ACTL, CYREG_B0_UDB09_ACTL, CYREG_PM_ACT_CFG2, CYREG_PM_STBY_CFG2};
  const Regs clocks{CYREG_PM_ACT_CFG2, CYREG_PM_STBY_CFG2};
  FwRig rig;
  // Order matters here: boot comes first, Modlink_Sleep and Modlink_Wakeup need a started port,
  // and the Replyline pair runs while the radio port is up.
  const struct {
    const char* op;
    std::function<void()> run;
    Regs regs;  // the shared registers it changes
  } steps[] = {
      {"start-up", [&] { rig.boot(); }, {CYREG_PM_ACT_CFG2}},
      {"Modlink_Start", TW_FW(rig, Modlink_Start), radioPort},
      {"Hostlink_Start", TW_FW(rig, Hostlink_Start), clocks},
      {"Replyline_InterruptEnable", TW_FW(rig, Replyline_InterruptEnable), {CYREG_B1_UDB09_ACTL}},
      {"Replyline_InterruptDisable", TW_FW(rig, Replyline_InterruptDisable), {CYREG_B1_UDB09_ACTL}},
      {"Modlink_ClearTxBuffer", TW_FW(rig, Modlink_ClearTxBuffer), {CYREG_B1_UDB08_ACTL}},
      {"Modlink_Sleep", TW_FW(rig, Modlink_Sleep), radioPort},
      {"Modlink_Wakeup", TW_FW(rig, Modlink_Wakeup), radioPort},
      {"Modlink_Stop", TW_FW(rig, Modlink_Stop), radioPort},
      {"Hostlink_Sleep", TW_FW(rig, Hostlink_Sleep), clocks},
      {"Hostlink_Wakeup", TW_FW(rig, Hostlink_Wakeup), clocks},
      {"Hostlink_Stop", TW_FW(rig, Hostlink_Stop), clocks},
  };
  // maskedAfter begins at the failing value, so a step passes only on a real reading of an open
  // mask.
  struct Seen {
    Regs regs;
    std::size_t writes = 0;
    std::size_t unguarded = 0;
    bool maskedAfter = true;
  };
  std::vector<Seen> seen;
  rig.exec([&] {
    for (const auto& s : steps) {
      // The log of shared writes grows over the whole run, so its size before the step marks where
      // the step's own entries begin. With 5 entries before and 8 after, entries 5, 6 and 7 belong
      // to it.
      const std::size_t before = rig.board.sharedWrites().size();
      s.run();
      Seen got;
      for (std::size_t i = before; i < rig.board.sharedWrites().size(); ++i) {
        const SharedWrite& w = rig.board.sharedWrites()[i];
        // The set folds repeated writes to one register together, which is why the number of
        // writes is kept separately.
        got.regs.insert(w.addr);
        ++got.writes;
        if (!w.guarded()) {
          ++got.unguarded;
        }
      }
      got.maskedAfter = rig.board.primask();
      seen.push_back(got);
    }
  });
  // The loop below runs over what was seen, so without this check a run that ended early would
  // pass with its last steps untested.
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].op);
    // Equality works both ways: a register missing from the step's writes fails, and so does one
    // it was not expected to touch.
    EXPECT_EQ(seen[i].regs, steps[i].regs);
    EXPECT_GE(seen[i].writes, steps[i].regs.size());
    EXPECT_EQ(seen[i].unguarded, 0U);
    EXPECT_FALSE(seen[i].maskedAfter) << "the caller's mask is restored";
  }
  EXPECT_TRUE(rig.of<ev::Violation>().empty());
}

// Each port's clock enables, active and standby, follow its own life cycle
// and leave the bits of the other clocks as they are. (Nothing in the
// firmware enters standby; the standby bits are checked as they are left.)
TEST(SharedRegisters, ClockEnablesFollowEachPortAndLeaveTheOthers) {
  constexpr std::uint8_t kClock1 = kClock1Enable;
  constexpr std::uint8_t kHost = kHostClockEnable;
  constexpr std::uint8_t kRadio = kRadioClockEnable;
  constexpr std::uint8_t kAll = kClock1 | kHost | kRadio;
  FwRig rig;
  // The divider functions are called directly here, so the critical section that the port
  // operations are expected to provide is opened around them. The saved state is handed back on
  // exit instead of simply unmasking, which leaves the caller's mask as it was.
  const auto masked = [&rig](void (*op)()) {
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    op();
    TW_FW(rig, CyExitCriticalSection)(saved);
  };
  // Each row gives the complete enable masks after its step, not the change, so the rows depend on
  // their order. After both starts active is kAll and standby is kHost | kRadio; Modlink_Stop
  // takes kRadio out of both, leaving kClock1 | kHost and kHost. kClock1 stays in the active mask
  // in all rows and never appears in standby.
  const struct {
    const char* op;
    std::function<void()> run;
    std::uint8_t active, standby;
  } steps[] = {
      {"start-up", [&] { rig.boot(); }, kAll, 0},
      {"Modlink_Start", TW_FW(rig, Modlink_Start), kAll, kRadio},
      {"Hostlink_Start", TW_FW(rig, Hostlink_Start), kAll, kHost | kRadio},
      {"Modlink_Stop", TW_FW(rig, Modlink_Stop), kClock1 | kHost, kHost},
      {"Modlink_Start again", TW_FW(rig, Modlink_Start), kAll, kHost | kRadio},
      {"Hostlink_Stop", TW_FW(rig, Hostlink_Stop), kClock1 | kRadio, kRadio},
      {"Hostlink_Start again", TW_FW(rig, Hostlink_Start), kAll, kHost | kRadio},
      {"Modlink_IntClock_Stop", [&] { masked(TW_FW(rig, Modlink_IntClock_Stop)); }, kClock1 | kHost, kHost},
      {"Modlink_IntClock_Start", [&] { masked(TW_FW(rig, Modlink_IntClock_Start)); }, kAll, kHost | kRadio},
      {"Hostlink_IntClock_Stop", [&] { masked(TW_FW(rig, Hostlink_IntClock_Stop)); }, kClock1 | kRadio,
       kRadio},
      {"Hostlink_IntClock_Start", [&] { masked(TW_FW(rig, Hostlink_IntClock_Start)); }, kAll, kHost | kRadio},
      {"Modlink_Sleep", TW_FW(rig, Modlink_Sleep), kClock1 | kHost, kHost},
      {"Hostlink_Sleep", TW_FW(rig, Hostlink_Sleep), kClock1, 0},
      {"Modlink_Wakeup", TW_FW(rig, Modlink_Wakeup), kClock1 | kRadio, kRadio},
      {"Hostlink_Wakeup", TW_FW(rig, Hostlink_Wakeup), kAll, kHost | kRadio},
      {"Hostlink_Stop, then Hostlink_Sleep",
       [&] {
         // Sleep has to remember that the port was already off. The next row's wakeup must then
         // leave kHost clear, whereas the earlier Hostlink_Wakeup, after a sleep from the running
         // state, sets it again.
         TW_FW(rig, Hostlink_Stop)();
         TW_FW(rig, Hostlink_Sleep)();
       },
       kClock1 | kRadio, kRadio},
      {"Hostlink_Wakeup of a port stopped at sleep", TW_FW(rig, Hostlink_Wakeup), kClock1 | kRadio, kRadio},
  };
  std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;
  rig.exec([&] {
    for (const auto& s : steps) {
      s.run();
      // The enables are sampled right after each step, because the next step changes them.
      const ClockTree& clocks = rig.board.peripherals().clocks();
      seen.emplace_back(clocks.activeEnables(), clocks.standbyEnables());
    }
  });
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].op);
    EXPECT_EQ(seen[i].first, steps[i].active);
    EXPECT_EQ(seen[i].second, steps[i].standby);
  }
}
