// The external event line: interrupt 12 at priority 7 runs ExInterrupt once
// per rising edge.
#include <gtest/gtest.h>

#include "Edgeflag.h"
#include "ExIrq.h"
#include "cyplatform.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;

// Drives rising edges into the simulated board and checks when the firmware's handler runs and
// what it leaves in Flag. Each test boots inside exec, sets up the interrupt through the ExIrq
// calls, schedules edges a little ahead of the current time and lets CyDelay carry time past them.
// Values that matter midway are copied into locals there; the final state is read from the rig
// after exec.
TEST(ExternalIrq, EachEdgeRunsTheHandlerOnce) {
  for (const int edges : {1, 3}) {
    SCOPED_TRACE(edges);
    FwRig rig;
    std::uint8_t before = 0xEE;
    std::uint64_t runs = 0;
    rig.exec([&] {
      rig.boot();
      TW_FW(rig, ExIrq_StartEx)(TW_FW(rig, ExInterrupt));
      before = TW_FW_VAR(rig, Flag);
      // Counted from here, so that interrupts taken during boot and set-up do not enter the
      // result.
      const std::uint64_t start = rig.fw.interrupts();
      for (int i = 0; i < edges; ++i) {
        // Three edges fall 1, 3 and 5 ms from about now, all inside the 10 ms delay below and far
        // enough apart to be served one by one.
        rig.board.scheduleEdge(rig.board.now() + ms(1 + 2 * i));
      }
      TW_FW(rig, CyDelay)(10);
      runs = rig.fw.interrupts() - start;
    });
    EXPECT_EQ(before, 0U);
    EXPECT_EQ(runs, static_cast<std::uint64_t>(edges));
    // Flag is 1 after three edges as well as after one, so it cannot count them; the interrupt
    // counter does that.
    EXPECT_EQ(TW_FW_VAR(rig, Flag), 1U);
    EXPECT_EQ(rig.board.nvic().priorityByte(12), 7U << 5);
    EXPECT_TRUE(rig.board.nvic().enabled(12));
  }
}

TEST(ExternalIrq, EdgeBeforeStartExIsTakenOnceEnabled) {
  FwRig rig;
  std::uint8_t beforeStart = 0xEE;
  std::uint8_t afterStart = 0;
  rig.exec([&] {
    rig.boot();
    // This edge arrives while the line is still disabled. The request has to stay pending, and
    // StartEx must not drop it.
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    TW_FW(rig, CyDelay)(3);
    beforeStart = TW_FW_VAR(rig, Flag);
    TW_FW(rig, ExIrq_StartEx)(TW_FW(rig, ExInterrupt));
    // Read with no delay after StartEx: the pending request is served as soon as the line is
    // enabled.
    afterStart = TW_FW_VAR(rig, Flag);
  });
  EXPECT_EQ(beforeStart, 0U);
  EXPECT_EQ(afterStart, 1U);
}

TEST(ExternalIrq, PriorityKeepsTheLowThreeBits) {
  const struct {
    std::uint8_t arg;
    std::uint8_t priority;
  } cases[] = {{7, 7}, {8, 0}, {9, 1}, {15, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.arg});
    FwRig rig;
    std::uint8_t got = 0xEE;
    rig.exec([&] {
      rig.boot();
      TW_FW(rig, ExIrq_SetPriority)(c.arg);
      got = TW_FW(rig, ExIrq_GetPriority)();
    });
    // The priority sits in the top three bits of the byte: argument 9 keeps 1, which is stored as
    // 0x20.
    EXPECT_EQ(rig.board.nvic().priorityByte(12), c.priority << 5);
    EXPECT_EQ(got, c.priority);
  }
}

TEST(ExternalIrq, SetVectorReplacesTheHandlerAtOnce) {
  FwRig rig;
  cyisraddress installed = nullptr;
  std::uint8_t state = 0xEE;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, ExIrq_Start)();  // the component's own handler: acknowledges only
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    TW_FW(rig, CyDelay)(3);
    // The line is neither stopped nor restarted here; the state read below shows it still enabled.
    TW_FW(rig, ExIrq_SetVector)(TW_FW(rig, ExInterrupt));
    installed = TW_FW(rig, ExIrq_GetVector)();
    state = TW_FW(rig, ExIrq_GetState)();
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    TW_FW(rig, CyDelay)(3);
  });
  EXPECT_EQ(installed, TW_FW(rig, ExInterrupt));
  EXPECT_EQ(state, 1U);
  EXPECT_EQ(TW_FW_VAR(rig, Flag), 1U);
  // One interrupt went to each handler.
  EXPECT_EQ(rig.fw.interrupts(), 2U);
}

TEST(ExternalIrq, StopDisablesTheLine) {
  FwRig rig;
  std::uint8_t state = 0xEE;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, ExIrq_StartEx)(TW_FW(rig, ExInterrupt));
    TW_FW(rig, ExIrq_Stop)();
    state = TW_FW(rig, ExIrq_GetState)();
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    TW_FW(rig, CyDelay)(3);
  });
  EXPECT_EQ(state, 0U);
  EXPECT_EQ(TW_FW_VAR(rig, Flag), 0U);
  EXPECT_EQ(rig.fw.interrupts(), 0U);
}
