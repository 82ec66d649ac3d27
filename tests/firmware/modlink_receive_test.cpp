// The radio port's receive path: the handler fills the 32-byte ring buffer,
// the reads take it out in order, and full, overflow and error cases.
#include <gtest/gtest.h>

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
