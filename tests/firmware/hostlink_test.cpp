// The host port: bytes straight into the FIFO or through the 14-slot queue
// drained by the transmit interrupt, always in call order.
#include <gtest/gtest.h>

#include "Hostlink.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

namespace {

// Exercises the host port's transmit path: how bytes pass from the FIFO to the queue, and how
// start, stop, sleep and clearing affect them. HostRig adds short calls for the firmware functions
// used most. The usual pattern is to mask interrupts with CyEnterCriticalSection so that the
// handler cannot drain the queue, fill it to a known level, record sizes and indices, then unmask
// and delay until all has been sent. The bytes the host received are finally compared with those
// handed over, in call order.
class HostRig : public FwRig {
 public:
  using FwRig::FwRig;

  void bootHost() {
    boot();
    TW_FW(*this, Hostlink_Start)();
  }
  void put(std::uint8_t b) const { TW_FW(*this, Hostlink_PutChar)(b); }
  std::uint8_t size() const { return TW_FW(*this, Hostlink_GetTxBufferSize)(); }
  void delayMs(std::uint32_t n) const { TW_FW(*this, CyDelay)(n); }

  // With the handler kept out, fills the FIFO and then the queue until it
  // holds `queued` bytes; returns the bytes in call order.
  Bytes fill(std::uint8_t queued, std::uint8_t first = 1) {
    // Call this with interrupts masked and with `queued` at most 13: a put on a full queue waits
    // for the handler, which could not run. The result is longer than `queued`, because the first
    // bytes go straight into the FIFO and leave the size at 0.
    Bytes sent;
    auto next = first;
    while (size() < queued) {
      put(next);
      sent.push_back(next++);
    }
    return sent;
  }
  std::uint8_t readIndex() const { return TW_FW_VAR(*this, Hostlink_txBufferRead); }
  std::uint8_t writeIndex() const { return TW_FW_VAR(*this, Hostlink_txBufferWrite); }
};

}  // namespace

TEST(Hostlink, FullQueueHolds13AndTheNextPutWaitsForTheHandler) {
  HostRig rig;
  std::uint8_t size = 0;
  Bytes sent;
  Cycles unmasked = 0;
  Cycles returned = 0;
  std::uint8_t readIndexThen = 0;
  rig.exec([&] {
    rig.bootHost();
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    sent = rig.fill(13);
    size = rig.size();
    TW_FW(rig, CyExitCriticalSection)(saved);
    unmasked = rig.board.now();
    // The queue is full, so this call cannot return until the handler has moved bytes into the
    // FIFO.
    rig.put(0xAA);
    returned = rig.board.now();
    readIndexThen = rig.readIndex();
    sent.push_back(0xAA);
    rig.delayMs(10);
  });
  EXPECT_EQ(size, 13U);
  EXPECT_GT(readIndexThen, 0U);  // the handler made the room
  // A character lasts about 173 us on the line, so a gap above 100 us shows that the call really
  // waited.
  EXPECT_GT(returned - unmasked, us(100));
  EXPECT_EQ(rig.hostBytes(), sent);
}

TEST(Hostlink, IndicesRunTo14AndWrapBeforeUse) {
  HostRig rig;
  std::uint8_t readAfter14 = 0;
  std::uint8_t writeAfter14 = 0;
  std::uint8_t sizeAfter14 = 0xEE;
  std::uint8_t writeAfterWrap = 0;
  std::uint8_t slot0 = 0;
  std::uint8_t sizeWrapped = 0;
  std::uint8_t readAfterWrap = 0;
  Bytes sent;
  rig.exec([&] {
    rig.bootHost();
    // 13 and then 1 more byte through the queue.
    std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    sent = rig.fill(13);
    TW_FW(rig, CyExitCriticalSection)(saved);
    rig.delayMs(10);
    saved = TW_FW(rig, CyEnterCriticalSection)();
    // The FIFO has drained, so fill again passes some bytes straight to it before one lands in the
    // queue. Numbering goes on from the earlier bytes to keep the values distinct.
    for (const std::uint8_t b : rig.fill(1, static_cast<std::uint8_t>(sent.size() + 1))) {
      sent.push_back(b);
    }
    TW_FW(rig, CyExitCriticalSection)(saved);
    rig.delayMs(10);
    readAfter14 = rig.readIndex();
    writeAfter14 = rig.writeIndex();
    sizeAfter14 = rig.size();
    // The next queued byte goes into slot 0.
    saved = TW_FW(rig, CyEnterCriticalSection)();
    for (const std::uint8_t b : rig.fill(1, 0x80)) {
      sent.push_back(b);
    }
    writeAfterWrap = rig.writeIndex();
    slot0 = firstOf<1>(TW_FW_VAR(rig, Hostlink_txBuffer))[0];
    // Interrupts are still masked, so the read index is still 14 while the write index is 1. The
    // size has to allow for the wrap: 1 + 14 - 14 gives 1.
    sizeWrapped = rig.size();
    TW_FW(rig, CyExitCriticalSection)(saved);
    rig.delayMs(10);
    readAfterWrap = rig.readIndex();
  });
  EXPECT_EQ(readAfter14, 14U);
  // An index may rest at 14, one past the last slot; it goes back to 0 only when the next byte
  // needs a slot. Code that uses an index directly must allow for this.
  EXPECT_EQ(writeAfter14, 14U);
  EXPECT_EQ(sizeAfter14, 0U);
  EXPECT_EQ(writeAfterWrap, 1U);
  // The last byte fill hands over is the one that was queued; those before it went to the FIFO.
  EXPECT_EQ(slot0, sent.back());
  EXPECT_EQ(sizeWrapped, 1U);
  EXPECT_EQ(readAfterWrap, 1U);
  EXPECT_EQ(rig.hostBytes(), sent);
}

TEST(Hostlink, WriteTxDataOnAFullQueueWaitsAndLosesNothing) {
  HostRig rig;
  Bytes sent;
  std::uint8_t sizeBefore = 0;
  rig.exec([&] {
    rig.bootHost();
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    sent = rig.fill(13);
    sizeBefore = rig.size();
    TW_FW(rig, CyExitCriticalSection)(saved);
    TW_FW(rig, Hostlink_WriteTxData)(0xAA);
    TW_FW(rig, Hostlink_WriteTxData)(0xBB);
    sent.push_back(0xAA);
    sent.push_back(0xBB);
    rig.delayMs(10);
  });
  EXPECT_EQ(sizeBefore, 13U);
  EXPECT_EQ(rig.hostBytes(), sent);
  // Waiting for room must leave interrupt 1 enabled, or the bytes still in the queue would have
  // nothing to move them.
  EXPECT_TRUE(rig.board.nvic().enabled(1));
}

// What the emulated CPU runs from its test image, here on the host build:
// both callers meet the full queue again and again.
TEST(Hostlink, FortyBytesWithoutAPauseAllArriveInOrder) {
  HostRig rig;
  const Bytes sent = countingBytes(40);
  unsigned waited = 0;
  rig.exec([&] {
    rig.bootHost();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Queue, FIFO and shifter take about 18 bytes without a wait, so the first 20 already bring
      // PutChar to a full queue. WriteTxData then starts with the queue close to full.
      if (i < 20) {
        rig.put(sent[i]);
        continue;
      }
      const Cycles before = rig.board.now();
      TW_FW(rig, Hostlink_WriteTxData)(sent[i]);
      // Only a wait for room takes as long as half a character on the line.
      if (rig.board.now() - before > us(87)) {
        ++waited;
      }
    }
    rig.delayMs(20);
  });
  EXPECT_GE(waited, 3U);  // room comes four slots at a time, as the FIFO empties
  EXPECT_EQ(rig.hostBytes(), sent);
  EXPECT_EQ(rig.board.hostPc().lineErrors(), 0U);
  EXPECT_TRUE(rig.board.nvic().enabled(1));
}

TEST(Hostlink, SendOperationsKeepCallOrder) {
  HostRig rig;
  rig.exec([&] {
    rig.bootHost();
    TW_FW(rig, Hostlink_PutCRLF)(0x41);
    // An empty string and, below, an array of length 0 must add nothing between their neighbours.
    TW_FW(rig, Hostlink_PutString)("");
    const std::uint8_t data[] = {0x00, 0xFF};
    TW_FW(rig, Hostlink_PutArray)(data, 0);
    TW_FW(rig, Hostlink_PutString)("abcdefgh");
    // The length alone decides what is sent: the leading 0x00 does not end the array as it would a
    // string.
    TW_FW(rig, Hostlink_PutArray)(data, 2);
    TW_FW(rig, Hostlink_WriteTxData)(0x33);
    rig.delayMs(10);
  });
  EXPECT_EQ(rig.hostBytes(),
            (Bytes{0x41, 0x0D, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 0xFF, 0x33}));
}

TEST(Hostlink, NothingButPutCharBeforeStart) {
  HostRig rig;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, Hostlink_WriteTxData)(1);
    TW_FW(rig, Hostlink_PutString)("ab");
    const std::uint8_t data[] = {2, 3};
    TW_FW(rig, Hostlink_PutArray)(data, 2);
    TW_FW(rig, Hostlink_PutCRLF)(4);
    TW_FW(rig, Hostlink_SendBreak)(3);
    rig.delayMs(5);
  });
  EXPECT_TRUE(rig.hostBytes().empty());
  // An empty receive list is not enough: with the port not started, a byte could sit in the FIFO
  // or shifter without reaching the host.
  EXPECT_EQ(rig.board.peripherals().hostTx().fifoLevel(), 0U);
  EXPECT_FALSE(rig.board.peripherals().hostTx().shifting());
}

TEST(Hostlink, SecondStartOnlyEnablesAndDropsAStaleRequest) {
  HostRig rig;
  std::uint64_t handlerRuns = 0;
  rig.exec([&] {
    rig.bootHost();
    // A mode that Start would overwrite if it ran the full set-up again; the mask check at the end
    // relies on it.
    TW_FW(rig, Hostlink_SetTxInterruptMode)(0x00);
    TW_FW(rig, Hostlink_Stop)();
    // Requests interrupt 1 by hand while the line is disabled, so the request stays pending until
    // Start, which has to clear it before enabling the line.
    rig.board.bus().write(CYREG_NVIC_SETPEND0, irqBit(1), 32);
    const std::uint64_t before = rig.fw.interrupts();
    TW_FW(rig, Hostlink_Start)();
    rig.delayMs(1);
    handlerRuns = rig.fw.interrupts() - before;
  });
  EXPECT_EQ(handlerRuns, 0U);
  EXPECT_EQ(rig.board.peripherals().hostTx().mask(), 0x00U);  // not written again
  EXPECT_TRUE(rig.board.nvic().enabled(1));
  EXPECT_EQ(rig.board.peripherals().hostTx().periodD1(), 71U);
}

TEST(Hostlink, ClearAndSleepDropWhatWaits) {
  for (const bool viaSleep : {false, true}) {
    SCOPED_TRACE(viaSleep ? "sleep" : "clear");
    HostRig rig;
    std::uint8_t size = 0xEE;
    Bytes sent;
    rig.exec([&] {
      rig.bootHost();
      const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
      sent = rig.fill(5);
      if (viaSleep) {
        TW_FW(rig, Hostlink_Sleep)();
        TW_FW(rig, Hostlink_Wakeup)();
      } else {
        TW_FW(rig, Hostlink_ClearTxBuffer)();
      }
      // Measured before interrupts are unmasked, so the handler cannot have emptied the queue
      // instead.
      size = rig.size();
      TW_FW(rig, CyExitCriticalSection)(saved);
      rig.delayMs(5);
      // Shows that the port still sends after the clearing or the sleep.
      rig.put(0x77);
      rig.delayMs(5);
    });
    EXPECT_EQ(size, 0U);
    // 0x77 went straight into the empty FIFO without using a slot, so both indices still show the
    // reset.
    EXPECT_EQ(rig.readIndex(), 0U);
    EXPECT_EQ(rig.writeIndex(), 0U);
    // At most the byte that was in the shifter got out, then the new one.
    const Bytes got = rig.hostBytes();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 0x77);
    EXPECT_LE(got.size(), 2U);
  }
}

TEST(Hostlink, WakeupRunsThePortOnlyIfItRanAtSleep) {
  const struct {
    bool startFirst;
    bool runsAfter;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startFirst);
    HostRig rig;
    rig.exec([&] {
      rig.boot();
      if (c.startFirst) {
        TW_FW(rig, Hostlink_Start)();
      }
      TW_FW(rig, Hostlink_Sleep)();
      TW_FW(rig, Hostlink_Wakeup)();
    });
    // Only the host port's bit is compared, since the register holds the enables of other clocks
    // too.
    EXPECT_EQ(rig.board.peripherals().clocks().standbyEnables() & kHostClockEnable,
              c.runsAfter ? kHostClockEnable : 0U);
    // Sleep records whether the port was running, and Wakeup goes by that record.
    EXPECT_EQ(TW_FW_VAR(rig, Hostlink_backup).enableState, c.runsAfter ? 1U : 0U);
  }
}

TEST(Hostlink, StopHaltsTheTransmitterAndLeavesOtherClocks) {
  HostRig rig;
  rig.exec([&] {
    rig.bootHost();
    TW_FW(rig, Hostlink_Stop)();
  });
  EXPECT_FALSE(rig.board.peripherals().clocks().running(1));
  // Clock 1 drives the host port. Stop has to clear that enable alone, as clocks 0 and 2 must keep
  // running.
  EXPECT_TRUE(rig.board.peripherals().clocks().running(0));
  EXPECT_TRUE(rig.board.peripherals().clocks().running(2));
  EXPECT_FALSE(rig.board.nvic().enabled(1));
}

// The port has no control register: writes are lost, reads give 0.
TEST(Hostlink, ControlRegisterReadsZero) {
  HostRig rig;
  // Starts at a value other than 0, so the check fails if the read never happens.
  std::uint8_t control = 0xEE;
  rig.exec([&] {
    rig.bootHost();
    TW_FW(rig, Hostlink_WriteControlRegister)(0x12);
    control = TW_FW(rig, Hostlink_ReadControlRegister)();
  });
  EXPECT_EQ(control, 0U);
}
