// The host port: bytes straight into the FIFO or through the 14-slot queue
// drained by the transmit interrupt, always in call order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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
  // Garbage at whatever timing the unset bit clock gives counts too.
  std::size_t onTheLine = 0;
  rig.board.line(PinId::PcTx).listen([&](const SerialChar&) { ++onTheLine; });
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
  EXPECT_EQ(onTheLine, 0U);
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
    // Both indices moved on, so that a reset of either shows.
    for (const std::uint8_t through : {std::uint8_t{0}, std::uint8_t{6}}) {
      SCOPED_TRACE(::testing::Message() << (viaSleep ? "sleep" : "clear") << ", " << int{through}
                                        << " bytes through the queue first");
      HostRig rig;
      std::uint8_t size = 0xEE;
      Bytes sent;
      std::size_t before = 0;
      std::uint8_t readBefore = 0xEE;
      rig.exec([&] {
        rig.bootHost();
        if (through > 0) {
          const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
          rig.fill(through, 0x40);
          TW_FW(rig, CyExitCriticalSection)(saved);
          rig.delayMs(5);
          before = rig.hostBytes().size();
        }
        readBefore = rig.readIndex();
        const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
        sent = rig.fill(5);
        if (viaSleep) {
          TW_FW(rig, Hostlink_Sleep)();
          TW_FW(rig, Hostlink_Wakeup)();
        } else {
          TW_FW(rig, Hostlink_ClearTxBuffer)();
        }
        size = rig.size();
        TW_FW(rig, CyExitCriticalSection)(saved);
        rig.delayMs(5);
        rig.put(0x77);
        rig.delayMs(5);
      });
      EXPECT_EQ(size, 0U);
      EXPECT_EQ(rig.readIndex(), 0U);
      EXPECT_EQ(rig.writeIndex(), 0U);
      EXPECT_EQ(readBefore, through);
      // At most the byte that was in the shifter got out, then the new one.
      const Bytes all = rig.hostBytes();
      const Bytes got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), 0x77);
      EXPECT_LE(got.size(), 2U);
    }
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

// A byte goes straight into the FIFO only while nothing is queued and the
// FIFO has room; otherwise it is queued behind what waits, even once the
// FIFO has room again. Both single-byte calls, in each of those states.
TEST(Hostlink, EachByteGoesStraightOnOnlyWhileNothingWaitsAhead) {
  const struct {
    const char* name;
    FwFunction<void(uint8)> put;
  } calls[] = {{"PutChar", TW_FW_FUNCTION(Hostlink_PutChar)},
               {"WriteTxData", TW_FW_FUNCTION(Hostlink_WriteTxData)}};
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    HostRig rig;
    struct Seen {
      std::uint8_t size, writeIndex;
    };
    std::vector<Seen> seen;
    std::uint8_t last = 1;
    bool queueStayedEmpty = true;
    std::size_t fifoAfter = 99;
    rig.exec([&] {
      rig.bootHost();
      const auto put = call.put.in(rig.fw);
      const auto look = [&] { seen.push_back({rig.size(), rig.writeIndex()}); };
      put(1);  // an idle port: into the FIFO
      look();
      const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
      while (rig.board.peripherals().hostTx().fifoLevel() < 4) {
        put(last = static_cast<std::uint8_t>(last + 1));  // the FIFO fills, the queue stays empty
        queueStayedEmpty = queueStayedEmpty && rig.size() == 0;
      }
      put(last = static_cast<std::uint8_t>(last + 1));  // the FIFO is full: queued
      look();
      rig.delayMs(1);  // the FIFO has room again, the handler is kept out
      fifoAfter = rig.board.peripherals().hostTx().fifoLevel();
      put(last = static_cast<std::uint8_t>(last + 1));  // behind the queued one, not ahead of it
      look();
      TW_FW(rig, CyExitCriticalSection)(saved);
      rig.delayMs(5);
    });
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].size, 0U);
    EXPECT_EQ(seen[0].writeIndex, 0U);
    EXPECT_TRUE(queueStayedEmpty);
    EXPECT_EQ(seen[1].size, 1U);
    EXPECT_EQ(seen[1].writeIndex, 1U);
    EXPECT_LT(fifoAfter, 4U);
    EXPECT_EQ(seen[2].size, 2U);
    EXPECT_EQ(seen[2].writeIndex, 2U);
    EXPECT_GE(last, 7U);
    EXPECT_EQ(rig.hostBytes(), countingBytes(last));
    EXPECT_TRUE(rig.board.nvic().enabled(1));
  }
}

// One run of the handler moves as many bytes as the FIFO takes.
TEST(Hostlink, OneRunOfTheHandlerFillsTheFifo) {
  HostRig rig;
  std::uint8_t queued = 0;
  std::uint64_t runs = 0;
  std::uint8_t left = 0xEE;
  std::size_t fifo = 0;
  Bytes sent;
  rig.exec([&] {
    rig.bootHost();
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    sent = rig.fill(13);
    queued = rig.size();
    rig.delayMs(2);  // the FIFO drains and requests the handler
    const std::uint64_t before = rig.fw.interrupts();
    TW_FW(rig, CyExitCriticalSection)(saved);
    runs = rig.fw.interrupts() - before;
    // Looked at as the handler returns, before the shifter takes a byte.
    fifo = rig.board.peripherals().hostTx().fifoLevel();
    left = rig.size();
    rig.delayMs(10);
  });
  EXPECT_EQ(queued, 13U);
  EXPECT_EQ(runs, 1U);
  EXPECT_EQ(fifo, 4U);
  EXPECT_EQ(left, 13U - 4U);
  EXPECT_EQ(rig.hostBytes(), sent);
}

// The index is 16 bits wide: a string longer than 255 bytes goes out whole.
TEST(Hostlink, PutStringSendsAStringLongerThan255Bytes) {
  std::string text(300, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  HostRig rig;
  rig.exec([&] {
    rig.bootHost();
    TW_FW(rig, Hostlink_PutString)(text.c_str());
    rig.delayMs(10);
  });
  EXPECT_EQ(rig.hostBytes(), Bytes(text.begin(), text.end()));
}

TEST(Hostlink, FirstStartWritesItsConstantsOverWhatWasThere) {
  HostRig rig;
  rig.exec([&] {
    rig.boot();
    Bus& bus = rig.board.bus();
    bus.write(CYREG_B0_UDB08_MSK, kTxComplete | kTxFifoFull, 8);
    bus.write(CYREG_B0_UDB09_D0, 0x55, 8);
    bus.write(CYREG_B0_UDB09_D1, 0x66, 8);
    TW_FW(rig, CyIntSetPriority)(1, 5);
    TW_FW(rig, Hostlink_Start)();
  });
  const TxPort& tx = rig.board.peripherals().hostTx();
  EXPECT_EQ(tx.mask(), kTxFifoEmpty);
  EXPECT_EQ(tx.periodD0(), 6U);
  EXPECT_EQ(tx.periodD1(), 71U);
  EXPECT_EQ(rig.board.nvic().priorityByte(1), 1U << 5);
  EXPECT_EQ(TW_FW_VAR(rig, CyRamVectors)[17], TW_FW(rig, Hostlink_TXISR));
}

TEST(Hostlink, ReadTxStatusGivesTheWholeStatusInEachFifoState) {
  HostRig rig;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;  // read, the board's
  rig.exec([&] {
    rig.bootHost();
    const auto look = [&] {
      seen.emplace_back(TW_FW(rig, Hostlink_ReadTxStatus)(), rig.board.peripherals().hostTx().status());
    };
    look();  // nothing sent yet
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    rig.fill(1);
    look();  // full
    TW_FW(rig, CyExitCriticalSection)(saved);
    rig.delayMs(5);
    look();  // all sent
  });
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].first, kTxFifoEmpty);
  EXPECT_EQ(seen[1].first, kTxFifoFull);
  EXPECT_EQ(seen[2].first, kTxComplete | kTxFifoEmpty);
  for (const auto& [read, board] : seen) {
    EXPECT_EQ(read, board);
  }
}

// Each state of the life cycle as the registers show it. The operations
// that guard the queue enable interrupt 1 at their end whatever the state,
// so a stopped port has it enabled after them, but requests nothing.
TEST(Hostlink, LifeCycleStatesAsTheRegistersShowThem) {
  struct State {
    bool statusInt, irq1, clock, standby;
    std::uint8_t initVar, enableState;
  };
  HostRig rig;
  const struct {
    const char* op;
    std::function<void()> run;
    State want;
  } steps[] = {
      {"never started", [&] { rig.boot(); }, {false, false, true, false, 0, 0}},
      {"asleep, never started", TW_FW(rig, Hostlink_Sleep), {false, false, false, false, 0, 0}},
      {"woken, never started", TW_FW(rig, Hostlink_Wakeup), {false, true, false, false, 0, 0}},
      {"started", TW_FW(rig, Hostlink_Start), {true, true, true, true, 1, 0}},
      {"stopped", TW_FW(rig, Hostlink_Stop), {false, false, false, false, 1, 0}},
      {"size asked, stopped", [&] { rig.size(); }, {false, true, false, false, 1, 0}},
      {"stopped again", TW_FW(rig, Hostlink_Stop), {false, false, false, false, 1, 0}},
      {"cleared, stopped", TW_FW(rig, Hostlink_ClearTxBuffer), {false, true, false, false, 1, 0}},
      {"stopped once more", TW_FW(rig, Hostlink_Stop), {false, false, false, false, 1, 0}},
      {"byte written, stopped",
       [&] {
         TW_FW(rig, Hostlink_WriteTxData)
         (0x31);
       },
       {false, true, false, false, 1, 0}},
      {"asleep, stopped", TW_FW(rig, Hostlink_Sleep), {false, false, false, false, 1, 0}},
      {"woken, stopped at sleep", TW_FW(rig, Hostlink_Wakeup), {false, true, false, false, 1, 0}},
      {"started again", TW_FW(rig, Hostlink_Start), {true, true, true, true, 1, 0}},
      {"asleep, running", TW_FW(rig, Hostlink_Sleep), {false, false, false, false, 1, 1}},
      {"woken, running at sleep", TW_FW(rig, Hostlink_Wakeup), {true, true, true, true, 1, 1}},
  };
  std::vector<State> seen;
  rig.exec([&] {
    for (const auto& s : steps) {
      s.run();
      const ClockTree& clocks = rig.board.peripherals().clocks();
      seen.push_back({(rig.board.bus().peek(CYREG_B0_UDB08_ACTL, 8).value_or(0) & kAuxIntEnable) != 0,
                      rig.board.nvic().enabled(1), clocks.running(Hostlink_IntClock__INDEX),
                      (clocks.standbyEnables() & kHostClockEnable) != 0, TW_FW_VAR(rig, Hostlink_initVar),
                      TW_FW_VAR(rig, Hostlink_backup).enableState});
    }
  });
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].op);
    EXPECT_EQ(seen[i].statusInt, steps[i].want.statusInt);
    EXPECT_EQ(seen[i].irq1, steps[i].want.irq1);
    EXPECT_EQ(seen[i].clock, steps[i].want.clock);
    EXPECT_EQ(seen[i].standby, steps[i].want.standby);
    EXPECT_EQ(seen[i].initVar, steps[i].want.initVar);
    EXPECT_EQ(seen[i].enableState, steps[i].want.enableState);
  }
  // The byte written while stopped was dropped by the wake.
  EXPECT_TRUE(rig.hostBytes().empty());
}
