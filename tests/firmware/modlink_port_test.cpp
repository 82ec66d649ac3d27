// The radio port's life cycle, transmit operations and sleep (its break is
// tested with the host port's, in send_break_test.cpp).
#include <gtest/gtest.h>

#include "Modlink.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

namespace {

constexpr double kRadioBitCycles = 156.0 * 16.0;

Bytes sentOn(const std::vector<SerialChar>& chars) {
  Bytes out;
  for (const SerialChar& c : chars) {
    out.push_back(decodeChar(c, kRadioBitCycles, 1.0 / 16.0).value);
  }
  return out;
}

void delayMs(const FwRig& rig, std::uint32_t n) { TW_FW(rig, CyDelay)(n); }

}  // namespace

// Between the two starts the test changes the handler, its priority, the error record and the
// transmit mask. All four must survive the second call, because a port whose Modlink_initVar is
// already 1 is not initialised again.
TEST(ModlinkPort, SecondStartOnlyEnables) {
  FwRig rig;
  cyisraddress handlerAfter = nullptr;
  cyisraddress sentinel = nullptr;
  rig.exec([&] {
    rig.bootRadio();
    auto& table = TW_FW_VAR(rig, CyRamVectors);
    sentinel = TW_FW(rig, IntDefaultHandler);
    // Entries 0 to 15 of the vector table belong to the processor's own exceptions, so interrupt 0
    // is entry 16.
    table[16] = sentinel;
    TW_FW(rig, CyIntSetPriority)(0, 3);
    TW_FW_VAR(rig, Modlink_errorStatus) = kRxNoise;
    TW_FW(rig, Modlink_SetTxInterruptMode)(kTxComplete | kTxFifoFull);
    TW_FW(rig, Modlink_Start)();
    handlerAfter = table[16];
  });
  EXPECT_EQ(handlerAfter, sentinel);
  // The priority sits in the top three bits of its byte: 3 << 5 = 0x60.
  EXPECT_EQ(rig.board.nvic().priorityByte(0), 3U << 5);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_errorStatus), kRxNoise);
  EXPECT_EQ(rig.board.peripherals().radioTx().mask(), kTxComplete | kTxFifoFull);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_initVar), 1U);
}

TEST(ModlinkPort, StartInstallsTheHandlerAndRunsTheReceiver) {
  FwRig rig;
  rig.exec([&] { rig.bootRadio(); });
  const auto& table = TW_FW_VAR(rig, CyRamVectors);
  EXPECT_EQ(table[16], TW_FW(rig, Modlink_RXISR));
  EXPECT_EQ(rig.board.nvic().priorityByte(0), 0U);
  EXPECT_TRUE(rig.board.nvic().enabled(0));
  EXPECT_TRUE(rig.board.peripherals().radioRx().receiving());
  EXPECT_EQ(rig.board.peripherals().radioTx().periodD0(), 14U);
  EXPECT_EQ(rig.board.peripherals().radioTx().periodD1(), 143U);
  EXPECT_EQ(rig.board.peripherals().radioRx().period(), 0x75U);
  EXPECT_EQ(rig.board.peripherals().radioRx().mask(), kRxByteWaiting);
  EXPECT_EQ(rig.board.peripherals().clocks().standbyEnables() & kRadioClockEnable, kRadioClockEnable);
}

// The first burst comes at 5 ms, while the port is stopped, and is lost rather than kept for
// later. The port starts again about 20 ms in and listens until about 60 ms, so it holds only the
// two bytes sent at 40 ms.
TEST(ModlinkPort, StoppedPortReceivesNothingUntilStartedAgain) {
  BoardConfig config = withBurst({1, 2, 3}, ms(5));
  config.module.unsolicited.push_back({ms(40), {4, 5}});
  FwRig rig(config);
  std::uint8_t whileStopped = 0xEE;
  Bytes got;
  bool clockStopped = false;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_Stop)();
    clockStopped = !rig.board.peripherals().clocks().running(Modlink_IntClock__INDEX) &&
                   (rig.board.peripherals().clocks().standbyEnables() & kRadioClockEnable) == 0 &&
                   !rig.board.nvic().enabled(0);
    delayMs(rig, 20);
    whileStopped = TW_FW(rig, Modlink_GetRxBufferSize)();
    TW_FW(rig, Modlink_Start)();
    delayMs(rig, 40);
    while (TW_FW(rig, Modlink_GetRxBufferSize)() > 0) {
      got.push_back(TW_FW(rig, Modlink_ReadRxData)());
    }
  });
  EXPECT_TRUE(clockStopped);
  EXPECT_EQ(whileStopped, 0U);
  EXPECT_EQ(got, (Bytes{4, 5}));
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_initVar), 1U);
  // The other clocks' enables were left alone.
  constexpr std::uint8_t kOthers = kClock1Enable | kHostClockEnable;
  EXPECT_EQ(rig.board.peripherals().clocks().activeEnables() & kOthers, kOthers);
}

// Enter returns the mask it found: 0 outside, 1 within the first section. Exit puts back what it
// is given, so leaving with inner's 1 keeps interrupts masked and only outer's 0 opens them. The
// values must go back in reverse order.
TEST(ModlinkPort, CriticalSectionsNestAndEnableRestoresTheCallersMask) {
  FwRig rig;
  std::uint8_t outer = 0xEE;
  std::uint8_t inner = 0xEE;
  bool maskedAfterInnerExit = false;
  bool maskedAfterEnable = false;
  bool unmaskedAtEnd = false;
  rig.exec([&] {
    rig.boot();
    outer = TW_FW(rig, CyEnterCriticalSection)();
    inner = TW_FW(rig, CyEnterCriticalSection)();
    TW_FW(rig, CyExitCriticalSection)(inner);
    maskedAfterInnerExit = rig.board.primask();
    TW_FW(rig, Modlink_Start)();  // its own section nests inside ours
    maskedAfterEnable = rig.board.primask();
    TW_FW(rig, CyExitCriticalSection)(outer);
    unmaskedAtEnd = !rig.board.primask();
  });
  EXPECT_EQ(outer, 0U);
  EXPECT_EQ(inner, 1U);
  EXPECT_TRUE(maskedAfterInnerExit);
  EXPECT_TRUE(maskedAfterEnable);
  EXPECT_TRUE(unmaskedAtEnd);
}

// Until Modlink_Start has run, the other send calls put nothing on the line, breaks in modes 0 to
// 3 included. Modlink_PutChar does not depend on it and writes at once.
TEST(ModlinkPort, OnlyPutCharReachesTheHardwareBeforeStart) {
  FwRig rig;
  rig.exec([&] {
    rig.fw.startup();
    TW_FW(rig, CyGlobalIntEnable)();
    TW_FW(rig, Modlink_WriteTxData)(0x11);
    TW_FW(rig, Modlink_PutString)("ab");
    const std::uint8_t data[] = {0x22, 0x33};
    TW_FW(rig, Modlink_PutArray)(data, 2);
    TW_FW(rig, Modlink_PutCRLF)(0x44);
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
      TW_FW(rig, Modlink_SendBreak)(mode);
    }
    TW_FW(rig, Modlink_PutChar)(0x55);
    delayMs(rig, 5);
  });
  // One character, at whatever timing the unset bit clock gives.
  EXPECT_EQ(rig.tx1.size(), 1U);
  EXPECT_EQ(rig.board.peripherals().radioTx().periodD1(), 0U);
}

TEST(ModlinkPort, SendOperationsPutOutExactlyTheirBytes) {
  FwRig rig;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_PutCRLF)(0x41);
    TW_FW(rig, Modlink_PutString)("");
    TW_FW(rig, Modlink_PutString)("Hi");
    const std::uint8_t data[] = {0x00, 0xFF, 0x7E};
    TW_FW(rig, Modlink_PutArray)(data, 0);
    TW_FW(rig, Modlink_PutArray)(data, 3);
    // Lets the queued characters go out before the stop: one in the shifter and four in the FIFO
    // need about 5.2 ms.
    delayMs(rig, 10);
    TW_FW(rig, Modlink_Stop)();
    TW_FW(rig, Modlink_WriteTxData)(0x99);  // written, but the clock is off
    // Modlink_initVar stays 1 across a stop, so 0x99 was accepted; it waits in the FIFO until the
    // clock runs again.
    TW_FW(rig, Modlink_Start)();
    delayMs(rig, 20);
  });
  EXPECT_EQ(sentOn(rig.tx1), (Bytes{0x41, 0x0D, 0x0A, 'H', 'i', 0x00, 0xFF, 0x7E, 0x99}));
}

TEST(ModlinkPort, TxBufferSizeReportsEmptySomeOrFull) {
  FwRig rig;
  std::uint8_t empty = 0xEE;
  std::uint8_t full = 0xEE;
  std::uint8_t some = 0xEE;
  std::uint8_t after = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    empty = TW_FW(rig, Modlink_GetTxBufferSize)();
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    // The first byte moves on to the shifter, so five bytes fill the four places of the FIFO.
    TW_FW(rig, Modlink_PutArray)(data, 5);
    full = TW_FW(rig, Modlink_GetTxBufferSize)();
    delayMs(rig, 2);  // two characters out: two wait
    some = TW_FW(rig, Modlink_GetTxBufferSize)();
    delayMs(rig, 10);
    after = TW_FW(rig, Modlink_GetTxBufferSize)();
  });
  EXPECT_EQ(empty, 0U);
  EXPECT_EQ(full, 4U);
  // 1 means partly filled and is no count: more than one byte waits here.
  EXPECT_EQ(some, 1U);
  EXPECT_EQ(after, 0U);
}

TEST(ModlinkPort, ClearTxBufferDropsWhatWaits) {
  FwRig rig;
  rig.exec([&] {
    rig.bootRadio();
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    TW_FW(rig, Modlink_PutArray)(data, 5);
    TW_FW(rig, Modlink_ClearTxBuffer)();
    // Longer than all five characters would need, so a byte that survived the clear would be seen.
    delayMs(rig, 10);
  });
  EXPECT_EQ(sentOn(rig.tx1), (Bytes{1}));  // the one in the shifter goes out
}

TEST(ModlinkPort, SleepAndWakeupRestartARunningPortEmptied) {
  // 33 bytes overflow the 32-byte buffer and the fault leaves a framing error, so the port goes to
  // sleep with both recorded. After waking, the buffer and the overflow are gone but the error
  // record is kept.
  BoardConfig config = withBurst(countingBytes(33));
  config.module.lineFaults.push_back({ms(5), LineFaultKind::Framing, 0});
  FwRig rig(config);
  bool stoppedInSleep = false;
  std::uint8_t size = 0xEE;
  std::uint8_t status = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    delayMs(rig, 60);
    TW_FW(rig, Modlink_Sleep)();
    stoppedInSleep = !rig.board.peripherals().radioRx().receiving();
    TW_FW(rig, Modlink_Wakeup)();
    size = TW_FW(rig, Modlink_GetRxBufferSize)();
    status = TW_FW(rig, Modlink_ReadRxStatus)();
  });
  EXPECT_TRUE(stoppedInSleep);
  EXPECT_TRUE(rig.board.peripherals().radioRx().receiving());
  EXPECT_EQ(size, 0U);
  EXPECT_EQ(status & kRxSoftOverflow, 0U);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_errorStatus), kRxFramingError);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_backup).enableState, 1U);
}

// With no sleep before it, Wakeup finds no running state saved in Modlink_backup and leaves the
// receiver off. Interrupt 0 is enabled even so, hence that alone does not show a running port.
TEST(ModlinkPort, WakeupWithoutSleepDoesNotStartThePort) {
  FwRig rig;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, Modlink_Wakeup)();
  });
  EXPECT_FALSE(rig.board.peripherals().radioRx().receiving());
  EXPECT_TRUE(rig.board.nvic().enabled(0));
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_initVar), 0U);
}

TEST(ModlinkPort, FixedOperations) {
  FwRig rig;
  std::uint8_t control = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_WriteControlRegister)(0x55);
    control = TW_FW(rig, Modlink_ReadControlRegister)();
    TW_FW(rig, Modlink_SetRxInterruptMode)(kRxByteWaiting | kRxFramingError);
    TW_FW(rig, Modlink_SetRxAddressMode)(0x03);
  });
  // The control register keeps nothing: 0x55 was written and 0 comes back.
  EXPECT_EQ(control, 0U);
  // The new mask replaces the one from the start, and the address mode set after it leaves it
  // alone.
  EXPECT_EQ(rig.board.peripherals().radioRx().mask(), kRxByteWaiting | kRxFramingError);
}
