// The host port's own request of interrupt 1: a byte queued while the
// transmit FIFO is already empty gets no FIFO-empty request from the
// hardware, so Hostlink_PutChar has to start the handler itself.
#include <gtest/gtest.h>

#include "Hostlink.h"
#include "cyplatform.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;

namespace {

// One character at 57692 baud: a start bit and 8 data bits, a stop bit.
constexpr Cycles kHostChar = 10 * 8 * 52;

}  // namespace

TEST(HostlinkRequest, ByteQueuedBehindAnEmptyFifoStartsTheHandler) {
  // Each way leaves bytes in the queue, the FIFO empty and its FIFO-empty
  // request dropped: nothing but the next PutChar can move them.
  const struct {
    const char* name;
    bool stopFirst;
  } cases[] = {{"second start", false}, {"stop, then start", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FwRig rig;
    Bytes sent;
    std::uint8_t queuedBefore = 0;
    std::size_t arrivedBefore = 0;
    Cycles unmasked = 0;
    rig.exec([&] {
      rig.boot();
      TW_FW(rig, Hostlink_Start)();
      const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
      // The handler cannot run: the first bytes fill the FIFO, two more
      // wait in the queue.
      for (std::uint8_t b = 1; TW_FW(rig, Hostlink_GetTxBufferSize)() < 2; ++b) {
        TW_FW(rig, Hostlink_PutChar)(b);
        sent.push_back(b);
      }
      // The FIFO drains meanwhile; its request is pending, then dropped.
      TW_FW(rig, CyDelay)(2);
      if (c.stopFirst) {
        TW_FW(rig, Hostlink_Stop)();
      }
      TW_FW(rig, Hostlink_Start)();
      arrivedBefore = rig.board.hostPc().received().size();
      TW_FW(rig, Hostlink_PutChar)(0xA5);
      sent.push_back(0xA5);
      queuedBefore = TW_FW(rig, Hostlink_GetTxBufferSize)();
      unmasked = rig.board.now();
      TW_FW(rig, CyExitCriticalSection)(saved);
      TW_FW(rig, CyDelay)(20);
    });
    EXPECT_EQ(queuedBefore, 3U);
    EXPECT_EQ(arrivedBefore, sent.size() - 3) << "what was in the FIFO went out while masked";
    EXPECT_EQ(rig.hostBytes(), sent);
    const auto& got = rig.board.hostPc().received();
    ASSERT_EQ(got.size(), sent.size());
    // The three queued bytes leave back to back as soon as interrupts are
    // unmasked, not at some later event.
    EXPECT_LT(got.back().t - unmasked, 3 * kHostChar + us(50));
  }
}
