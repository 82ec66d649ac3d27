// The radio port's receive path: the handler fills the 32-byte ring buffer,
// the reads take it out in order, and full, overflow and error cases.
#include <gtest/gtest.h>

#include <functional>

#include "Modlink.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

namespace {

struct Snapshot {
  std::uint8_t size = 0;
  std::uint8_t loopDetect = 0;
  std::uint8_t overflow = 0;
  std::uint8_t status = 0;
  Bytes reads;
};

// Lets a burst of `n` bytes arrive untouched, then looks at the buffer and
// reads `reads` bytes from it.
Snapshot afterBurst(std::size_t n, std::size_t reads) {
  FwRig rig(withBurst(countingBytes(n)));
  Snapshot s;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, CyDelay)(60);
    s.size = TW_FW(rig, Modlink_GetRxBufferSize)();
    s.loopDetect = TW_FW_VAR(rig, Modlink_rxBufferLoopDetect);
    s.overflow = TW_FW_VAR(rig, Modlink_rxBufferOverflow);
    for (std::size_t i = 0; i < reads; ++i) {
      s.reads.push_back(TW_FW(rig, Modlink_ReadRxData)());
    }
    s.status = TW_FW(rig, Modlink_ReadRxStatus)();
  });
  return s;
}

}  // namespace

TEST(ModlinkReceive, FreshPortIsEmpty) {
  FwRig rig;
  std::uint8_t size = 0xEE;
  std::uint8_t got = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    size = TW_FW(rig, Modlink_GetRxBufferSize)();
    got = TW_FW(rig, Modlink_GetChar)();
  });
  EXPECT_EQ(size, 0U);
  EXPECT_EQ(got, 0U);
}

TEST(ModlinkReceive, BytesComeOutInOrderAndTheReadIndexWraps) {
  FwRig rig(withBurst(countingBytes(32)));
  Bytes got;
  std::uint8_t indexAfter31 = 0;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, CyDelay)(60);
    for (int i = 0; i < 32; ++i) {
      got.push_back(TW_FW(rig, Modlink_ReadRxData)());
      if (i == 30) {
        indexAfter31 = TW_FW_VAR(rig, Modlink_rxBufferRead);
      }
    }
  });
  EXPECT_EQ(got, countingBytes(32));
  EXPECT_EQ(indexAfter31, 31U);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_rxBufferRead), 0U);  // slot 31 was the last
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_rxBufferLoopDetect), 0U);
}

TEST(ModlinkReceive, FullBufferHoldsThirtyTwo) {
  const Snapshot s = afterBurst(32, 0);
  EXPECT_EQ(s.size, 32U);
  EXPECT_EQ(s.loopDetect, 1U);
  EXPECT_EQ(s.overflow, 0U);
  EXPECT_EQ(s.status & kRxSoftOverflow, 0U);
}

TEST(ModlinkReceive, OverflowKeepsOnlyWhatCameAfterTheBufferFilled) {
  const struct {
    std::size_t n;
    std::uint8_t size;
  } cases[] = {{33, 1}, {40, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    FwRig rig(withBurst(countingBytes(c.n)));
    std::uint8_t size = 0;
    std::uint8_t overflow = 0;
    Bytes reads;
    std::uint8_t sizeAfter = 0xEE;
    std::uint8_t status1 = 0;
    std::uint8_t status2 = 0;
    rig.exec([&] {
      rig.bootRadio();
      TW_FW(rig, CyDelay)(60);
      size = TW_FW(rig, Modlink_GetRxBufferSize)();
      overflow = TW_FW_VAR(rig, Modlink_rxBufferOverflow);
      for (std::uint8_t i = 0; i < c.size; ++i) {
        reads.push_back(TW_FW(rig, Modlink_ReadRxData)());
      }
      sizeAfter = TW_FW(rig, Modlink_GetRxBufferSize)();
      status1 = TW_FW(rig, Modlink_ReadRxStatus)();
      status2 = TW_FW(rig, Modlink_ReadRxStatus)();
    });
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(overflow, 1U);
    EXPECT_EQ(reads, countingBytes(c.size, 33));
    EXPECT_EQ(sizeAfter, 0U);
    // Reported once.
    EXPECT_EQ(status1 & kRxSoftOverflow, kRxSoftOverflow);
    EXPECT_EQ(status2 & kRxSoftOverflow, 0U);
    // Besides its own bit, only what the hardware gives.
    EXPECT_EQ(status1 & ~(kRxSoftOverflow | kRxFramingError | kRxNoise | kRxByteWaiting), 0U);
  }
}

TEST(ModlinkReceive, ClearEmptiesBufferAndOverflowButKeepsErrors) {
  BoardConfig config = withBurst(countingBytes(33));
  config.module.lineFaults.push_back({ms(5), LineFaultKind::Framing, 0});
  FwRig rig(config);
  std::uint8_t errorsBefore = 0;
  std::uint8_t size = 0xEE;
  std::uint8_t status = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, CyDelay)(60);
    errorsBefore = TW_FW_VAR(rig, Modlink_errorStatus);
    TW_FW(rig, Modlink_ClearRxBuffer)();
    size = TW_FW(rig, Modlink_GetRxBufferSize)();
    status = TW_FW(rig, Modlink_ReadRxStatus)();
  });
  EXPECT_EQ(errorsBefore, kRxFramingError);
  EXPECT_EQ(size, 0U);
  EXPECT_EQ(status & kRxSoftOverflow, 0U);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_errorStatus), kRxFramingError);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_rxBufferRead), 0U);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_rxBufferWrite), 0U);
}

TEST(ModlinkReceive, ClearAlsoEmptiesTheHardwareFifo) {
  FwRig rig(withBurst({1, 2, 3}));
  std::uint8_t size = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    // Keep the handler out so the bytes stay in the FIFO.
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    TW_FW(rig, CyDelay)(10);
    TW_FW(rig, Modlink_ClearRxBuffer)();
    TW_FW(rig, CyExitCriticalSection)(saved);
    size = TW_FW(rig, Modlink_GetRxBufferSize)();
  });
  EXPECT_EQ(size, 0U);
  EXPECT_EQ(rig.board.peripherals().radioRx().fifoLevel(), 0U);
}

TEST(ModlinkReceive, GetByteHandsOutGatheredErrorsOnce) {
  const struct {
    LineFaultKind kind;
    std::uint8_t bit;
  } cases[] = {{LineFaultKind::Framing, kRxFramingError}, {LineFaultKind::Noise, kRxNoise}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.bit});
    BoardConfig config;
    config.module.lineFaults.push_back({ms(1), c.kind, 0x5A});
    FwRig rig(config);
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    rig.exec([&] {
      rig.bootRadio();
      TW_FW(rig, CyDelay)(10);
      first = TW_FW(rig, Modlink_GetByte)();
      second = TW_FW(rig, Modlink_GetByte)();
    });
    EXPECT_EQ(first >> 8, c.bit);
    EXPECT_EQ(first & 0xFFU, 0x5AU);  // the byte is kept all the same
    EXPECT_EQ(second >> 8, 0U);
  }
}

// The handler reads the status once per byte and the hardware clears its
// error bits on that read: only the firmware's own record can keep an error
// of an earlier byte until GetByte hands it out.
TEST(ModlinkReceive, GetByteReportsEveryErrorSinceItLastRan) {
  const struct {
    const char* name;
    std::vector<LineFault> faults;
    std::uint8_t want;
  } cases[] = {
      {"framing, then noise",
       {{ms(1), LineFaultKind::Framing, 0x11}, {ms(4), LineFaultKind::Noise, 0x22}},
       kRxFramingError | kRxNoise},
      {"noise, then framing",
       {{ms(1), LineFaultKind::Noise, 0x11}, {ms(4), LineFaultKind::Framing, 0x22}},
       kRxFramingError | kRxNoise},
      // A clean byte in between must not wipe the record either.
      {"framing, then clean", {{ms(1), LineFaultKind::Framing, 0x11}}, kRxFramingError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config = withBurst({0x55}, ms(4) + us(500));
    config.module.lineFaults = c.faults;
    FwRig rig(config);
    std::uint8_t buffered = 0;
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    rig.exec([&] {
      rig.bootRadio();
      TW_FW(rig, CyDelay)(12);
      buffered = TW_FW(rig, Modlink_GetRxBufferSize)();
      first = TW_FW(rig, Modlink_GetByte)();
      second = TW_FW(rig, Modlink_GetByte)();
    });
    // One spoilt character per fault, each taken by the handler long before
    // the next one arrived.
    EXPECT_EQ(rig.of<ev::LineError>().size(), c.faults.size());
    EXPECT_EQ(buffered, c.faults.size() + 1);
    EXPECT_EQ(first >> 8, c.want);
    EXPECT_EQ(first & 0xFFU, 0x11U);
    EXPECT_EQ(second >> 8, 0U) << "handed out once";
  }
}

TEST(ModlinkReceive, GetCharStraightFromTheFifoDropsAByteWithErrors) {
  const struct {
    bool spoilt;
    std::uint8_t want;
  } cases[] = {{true, 0x00}, {false, 0x5A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoilt ? "spoilt" : "clean");
    BoardConfig config = c.spoilt ? BoardConfig{} : withBurst({0x5A});
    if (c.spoilt) {
      config.module.lineFaults.push_back({ms(1), LineFaultKind::Framing, 0x5A});
    }
    FwRig rig(config);
    std::uint8_t got = 0xEE;
    std::uint8_t statusAfter = 0xEE;
    rig.exec([&] {
      rig.bootRadio();
      // The handler is kept out: the byte waits in the FIFO, the buffer is empty.
      const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
      TW_FW(rig, CyDelay)(10);
      got = TW_FW(rig, Modlink_GetChar)();
      statusAfter = TW_FW(rig, Modlink_ReadRxStatus)();
      TW_FW(rig, CyExitCriticalSection)(saved);
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(statusAfter & kRxByteWaiting, 0U);  // taken from the FIFO either way
    EXPECT_EQ(TW_FW_VAR(rig, Modlink_errorStatus), 0U);
  }
}

TEST(ModlinkReceive, ReadsLeaveInterrupt0EnabledOnAStoppedPort) {
  FwRig rig;
  bool enabled = false;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_Stop)();
    TW_FW(rig, Modlink_GetRxBufferSize)();
    enabled = rig.board.nvic().enabled(0);
  });
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(rig.board.peripherals().radioRx().receiving());
}

namespace {

// The three ways to take a byte from the buffer, each giving the data byte.
struct RxRead {
  const char* name;
  std::function<std::uint8_t(const FwRig&)> take;
};

const RxRead kRxReads[] = {
    {"ReadRxData", [](const FwRig& rig) { return TW_FW(rig, Modlink_ReadRxData)(); }},
    {"GetChar", [](const FwRig& rig) { return TW_FW(rig, Modlink_GetChar)(); }},
    {"GetByte",
     [](const FwRig& rig) { return static_cast<std::uint8_t>(TW_FW(rig, Modlink_GetByte)() & 0xFFU); }},
};

}  // namespace

// Two bursts with reads between them put the indices anywhere in the ring,
// the read index on either side of the write index. In every state each way
// of reading takes the oldest byte and leaves interrupt 0 enabled.
TEST(ModlinkReceive, SizeAndReadsFollowTheIndicesWhereverTheyStand) {
  const struct {
    const char* name;
    std::size_t first;        // bytes of the first burst
    std::size_t readBetween;  // then read
    std::size_t second;       // bytes of the second burst, numbered on
    std::uint8_t read, write, size;
    Bytes rest;  // what the reads then take, in order
    bool overflow;
  } cases[] = {
      {"partly full", 5, 0, 0, 0, 5, 5, countingBytes(5), false},
      {"empty, both indices at 30", 30, 30, 0, 30, 30, 0, {}, false},
      {"read index above the write index", 30, 28, 6, 28, 4, 8, countingBytes(8, 29), false},
      {"one byte left, in slot 31", 32, 31, 0, 31, 0, 1, {32}, false},
      {"write index one behind the read index", 5, 5, 31, 5, 4, 31, countingBytes(31, 6), false},
      {"full, both indices at 20", 20, 20, 32, 20, 20, 32, countingBytes(32, 21), false},
      {"overflowed past slot 31", 20, 20, 33, 20, 21, 1, {53}, true},
      {"overflowed by 8 past slot 31", 20, 20, 40, 20, 28, 8, countingBytes(8, 53), true},
  };
  for (const auto& c : cases) {
    for (const RxRead& how : kRxReads) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << how.name);
      BoardConfig config = withBurst(countingBytes(c.first));
      if (c.second > 0) {
        config.module.unsolicited.push_back(
            {ms(50), countingBytes(c.second, static_cast<std::uint8_t>(c.first + 1))});
      }
      FwRig rig(config);
      Bytes between;
      std::uint8_t read = 0xEE;
      std::uint8_t write = 0xEE;
      std::uint8_t size = 0xEE;
      std::uint8_t status = 0;
      Bytes rest;
      bool int0AlwaysOn = true;
      std::uint8_t sizeAfter = 0xEE;
      rig.exec([&] {
        rig.bootRadio();
        TW_FW(rig, CyDelay)(45);
        for (std::size_t i = 0; i < c.readBetween; ++i) {
          between.push_back(how.take(rig));
        }
        TW_FW(rig, CyDelay)(65);
        read = TW_FW_VAR(rig, Modlink_rxBufferRead);
        write = TW_FW_VAR(rig, Modlink_rxBufferWrite);
        size = TW_FW(rig, Modlink_GetRxBufferSize)();
        status = TW_FW(rig, Modlink_ReadRxStatus)();
        for (std::size_t i = 0; i < c.rest.size(); ++i) {
          rest.push_back(how.take(rig));
          int0AlwaysOn = int0AlwaysOn && rig.board.nvic().enabled(0);
        }
        sizeAfter = TW_FW(rig, Modlink_GetRxBufferSize)();
      });
      EXPECT_EQ(between, countingBytes(c.readBetween));
      EXPECT_EQ(read, c.read);
      EXPECT_EQ(write, c.write);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ((status & kRxSoftOverflow) != 0, c.overflow);
      EXPECT_EQ(rest, c.rest);
      EXPECT_TRUE(int0AlwaysOn);
      EXPECT_EQ(sizeAfter, 0U);
      EXPECT_EQ(TW_FW_VAR(rig, Modlink_rxBufferLoopDetect), 0U);
    }
  }
}

// With nothing buffered, a read goes to the FIFO itself: the byte the
// handler has not yet taken, or the empty FIFO's 0.
TEST(ModlinkReceive, ReadsOfAnEmptyBufferTakeTheFifo) {
  for (const bool waiting : {true, false}) {
    for (const RxRead& how : kRxReads) {
      SCOPED_TRACE(::testing::Message() << how.name << (waiting ? ", a byte in the FIFO" : ", FIFO empty"));
      FwRig rig(waiting ? withBurst({0x5A}) : BoardConfig{});
      std::uint8_t got = 0xEE;
      std::size_t fifoAfter = 99;
      std::uint8_t size = 0xEE;
      std::uint8_t status = 0xEE;
      rig.exec([&] {
        rig.bootRadio();
        const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
        TW_FW(rig, CyDelay)(10);
        status = TW_FW(rig, Modlink_ReadRxStatus)();
        got = how.take(rig);
        fifoAfter = rig.board.peripherals().radioRx().fifoLevel();
        TW_FW(rig, CyExitCriticalSection)(saved);
        size = TW_FW(rig, Modlink_GetRxBufferSize)();
      });
      EXPECT_EQ(status, waiting ? kRxByteWaiting : 0U);
      EXPECT_EQ(got, waiting ? 0x5A : 0x00);
      EXPECT_EQ(fifoAfter, 0U);
      EXPECT_EQ(size, 0U) << "the byte went to the caller, not into the buffer";
      EXPECT_TRUE(rig.board.nvic().enabled(0));
    }
  }
}

// The handler loops until the FIFO is empty: bytes that piled up while it
// was kept out are all taken in one entry.
TEST(ModlinkReceive, OneEntryOfTheHandlerEmptiesTheFifo) {
  FwRig rig(withBurst({1, 2, 3, 4}));
  std::size_t fifoBefore = 0;
  std::uint64_t entries = 0;
  std::size_t fifoAfter = 99;
  std::uint8_t size = 0;
  rig.exec([&] {
    rig.bootRadio();
    const std::uint8_t saved = TW_FW(rig, CyEnterCriticalSection)();
    TW_FW(rig, CyDelay)(10);
    fifoBefore = rig.board.peripherals().radioRx().fifoLevel();
    const std::uint64_t before = rig.fw.interrupts();
    TW_FW(rig, CyExitCriticalSection)(saved);
    entries = rig.fw.interrupts() - before;
    fifoAfter = rig.board.peripherals().radioRx().fifoLevel();
    size = TW_FW(rig, Modlink_GetRxBufferSize)();
  });
  EXPECT_EQ(fifoBefore, 4U);
  EXPECT_EQ(entries, 1U);
  EXPECT_EQ(fifoAfter, 0U);
  EXPECT_EQ(size, 4U);
}
