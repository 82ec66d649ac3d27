// The external event line: interrupt 12 at priority 7 runs ExInterrupt once
// per rising edge.
#include <gtest/gtest.h>

#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

using Handler = void (*)();

void startEx(const FwRig& rig, const char* handler) {
  rig.fn<void(Handler)>("ExIrq_StartEx")(rig.fn<void()>(handler));
}

}  // namespace

TEST(ExternalIrq, EachEdgeRunsTheHandlerOnce) {
  for (const int edges : {1, 3}) {
    SCOPED_TRACE(edges);
    FwRig rig;
    std::uint8_t before = 0xEE;
    std::uint64_t runs = 0;
    rig.exec([&] {
      rig.boot();
      startEx(rig, "ExInterrupt");
      before = rig.byte("Flag");
      const std::uint64_t start = rig.fw.interrupts();
      for (int i = 0; i < edges; ++i) {
        rig.board.scheduleEdge(rig.board.now() + ms(1 + 2 * i));
      }
      rig.fn<void(std::uint32_t)>("CyDelay")(10);
      runs = rig.fw.interrupts() - start;
    });
    EXPECT_EQ(before, 0U);
    EXPECT_EQ(runs, static_cast<std::uint64_t>(edges));
    EXPECT_EQ(rig.byte("Flag"), 1U);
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
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    rig.fn<void(std::uint32_t)>("CyDelay")(3);
    beforeStart = rig.byte("Flag");
    startEx(rig, "ExInterrupt");
    afterStart = rig.byte("Flag");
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
      rig.call("ExIrq_SetPriority", c.arg);
      got = rig.call8("ExIrq_GetPriority");
    });
    EXPECT_EQ(rig.board.nvic().priorityByte(12), c.priority << 5);
    EXPECT_EQ(got, c.priority);
  }
}

TEST(ExternalIrq, SetVectorReplacesTheHandlerAtOnce) {
  FwRig rig;
  void* installed = nullptr;
  std::uint8_t state = 0xEE;
  rig.exec([&] {
    rig.boot();
    rig.call("ExIrq_Start");  // the component's own handler: acknowledges only
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    rig.fn<void(std::uint32_t)>("CyDelay")(3);
    rig.fn<void(Handler)>("ExIrq_SetVector")(rig.fn<void()>("ExInterrupt"));
    installed = reinterpret_cast<void*>(rig.fn<Handler()>("ExIrq_GetVector")());
    state = rig.call8("ExIrq_GetState");
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    rig.fn<void(std::uint32_t)>("CyDelay")(3);
  });
  EXPECT_EQ(installed, rig.fw.symbol("ExInterrupt"));
  EXPECT_EQ(state, 1U);
  EXPECT_EQ(rig.byte("Flag"), 1U);
  EXPECT_EQ(rig.fw.interrupts(), 2U);
}

TEST(ExternalIrq, StopDisablesTheLine) {
  FwRig rig;
  std::uint8_t state = 0xEE;
  rig.exec([&] {
    rig.boot();
    startEx(rig, "ExInterrupt");
    rig.call("ExIrq_Stop");
    state = rig.call8("ExIrq_GetState");
    rig.board.scheduleEdge(rig.board.now() + ms(1));
    rig.fn<void(std::uint32_t)>("CyDelay")(3);
  });
  EXPECT_EQ(state, 0U);
  EXPECT_EQ(rig.byte("Flag"), 0U);
  EXPECT_EQ(rig.fw.interrupts(), 0U);
}
