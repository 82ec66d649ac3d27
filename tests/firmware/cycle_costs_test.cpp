// What the host build charges for the firmware's own code: with a cycle
// table, what it says for each step (an access, a delay, a handler's
// return); without one, or for a step it knows no context of, 4 cycles per
// access. And a poll that the board fast-forwards still samples on the
// grid its loop would have.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "CmdControl.h"
#include "Edgeflag.h"
#include "ExIrq.h"
#include "Replyline.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"
#include "tw/board/cycle_table.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

using C = CycleTable::Context;

const Step kControlWrite = Step::write(CmdControl_Sync_ctrl_reg__CONTROL_REG, 8, 1);
const Step kLineRead = Step::read(Replyline_sts_sts_reg__STATUS_REG, 8);

std::shared_ptr<const CycleTable> tableOf(std::vector<C> contexts) {
  return std::make_shared<const CycleTable>(contexts);
}

// No table: what the host build charged before it had one.
std::shared_ptr<const CycleTable> none() { return nullptr; }

}  // namespace

TEST(CycleCosts, EachStepCostsWhatTheTableSays) {
  const struct {
    const char* name;
    std::shared_ptr<const CycleTable> table;
    Cycles write;
    Cycles delay;  // before the 120 passes of CyDelayCycles(480)
    std::uint64_t unmeasured;
  } cases[] = {
      {"no table", none(), kHostAccessCycles, 0, 0},
      {"the step alone known",
       tableOf(
           {C{CycleFamily::Plain, 0, {kControlWrite}, 100}, C{CycleFamily::Plain, 0, {Step::delay(120)}, 7}}),
       100, 7, 0},
      {"after the write, the delay known",
       tableOf({C{CycleFamily::Values, 0, {kControlWrite, Step::delay(120)}, 9}}), kHostAccessCycles, 9, 1},
      {"nothing known", tableOf({C{CycleFamily::Plain, 0, {kLineRead}, 50}}), kHostAccessCycles, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FwRig rig;
    rig.fw.useCycleTable(c.table);
    Cycles afterWrite = 0;
    Cycles afterDelay = 0;
    rig.exec([&] {
      TW_FW(rig, CmdControl_Write)(1);
      afterWrite = rig.board.now();
      TW_FW(rig, CyDelayCycles)(480);
      afterDelay = rig.board.now();
    });
    EXPECT_EQ(afterWrite, c.write);
    EXPECT_EQ(afterDelay - afterWrite, c.delay + 480);
    EXPECT_EQ(rig.fw.unmeasuredSteps(), c.unmeasured);
  }
}

// A handler's return is charged at its level before the return itself:
// a handler in a delay lengthens it by that much more.
TEST(CycleCosts, AHandlersReturnCostsWhatTheTableSays) {
  const auto delayWithAnEdge = [](std::shared_ptr<const CycleTable> table) {
    FwRig rig;
    Cycles took = 0;
    rig.exec([&] {
      rig.boot();
      TW_FW(rig, ExIrq_StartEx)(TW_FW(rig, ExInterrupt));
      rig.fw.useCycleTable(std::move(table));
      rig.board.scheduleEdge(rig.board.now() + ms(1));
      const Cycles start = rig.board.now();
      TW_FW(rig, CyDelayCycles)(48000);
      took = rig.board.now() - start;
    });
    EXPECT_EQ(TW_FW_VAR(rig, Flag), 1U);
    return took;
  };
  const Cycles plain = delayWithAnEdge(none());
  const Cycles charged = delayWithAnEdge(tableOf({C{CycleFamily::Plain, 1, {Step::ret()}, 40}}));
  EXPECT_EQ(charged - plain, Cycles{40});
}

// A poll of CmdResp whose passes take 13 cycles (the first read 20): the
// board jumps over the passes that cannot see a change, but the pass that
// sees CmdResp rise is the first of the loop's own passes at or after the
// rise, also with an event between that changes nothing.
TEST(CycleCosts, AFastForwardedPollSamplesOnItsOwnGrid) {
  Step again = kLineRead;
  again.repeated = true;
  const auto table = tableOf({C{CycleFamily::Plain, 0, {kLineRead}, 20},
                              C{CycleFamily::Plain, 0, {kLineRead, kLineRead}, 13},
                              C{CycleFamily::Plain, 0, {again, kLineRead}, 13}});
  for (const Cycles rise : {Cycles{1000}, Cycles{1001}, Cycles{1007}, Cycles{50'000}}) {
    SCOPED_TRACE(rise);
    FwRig rig;
    rig.fw.useCycleTable(table);
    Cycles seen = 0;
    rig.exec([&] {
      Pin& line = rig.board.pin(PinId::CmdResp);
      rig.board.sched().at(rise / 2, [] {});
      rig.board.sched().at(rise, [&line, rise] { line.set(true, rise); });
      while (TW_FW(rig, Replyline_Read)() == 0U) {
      }
      seen = rig.board.now();
    });
    EXPECT_EQ((seen - 20) % 13, 0U) << "seen at " << seen;
    EXPECT_GE(seen, rise);
    EXPECT_LT(seen, rise + 13);
  }
}
