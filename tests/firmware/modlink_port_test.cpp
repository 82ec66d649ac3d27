// The radio port's life cycle, transmit operations and sleep (its break is
// tested with the host port's, in send_break_test.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Modlink.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

namespace {

// The product is 2496 cycles for one bit. It has to match the bit clock that Modlink_Start sets
// up, because sentOn decodes every character by it.
constexpr double kRadioBitCycles = 156.0 * 16.0;

// Turns the captured line back into bytes, in the order they were sent. Only each decoded value is
// kept, so a test that uses this checks content and count, not the timing between characters.
Bytes sentOn(const std::vector<SerialChar>& chars) {
  Bytes out;
  for (const SerialChar& c : chars) {
    out.push_back(decodeChar(c, kRadioBitCycles, 1.0 / 16.0).value);
  }
  return out;
}

// Waits through the firmware's own CyDelay, so that the time passes on the simulated board, where
// characters move and handlers run, and not on the host.
void delayMs(const FwRig& rig, std::uint32_t n) { TW_FW(rig, CyDelay)(n); }

}  // namespace

// The port is already running after bootRadio. The test plants values that a first start would
// overwrite, starts again, and expects each of them untouched;
// FirstStartWritesItsConstantsOverWhatWasThere is the counterpart.
TEST(ModlinkPort, SecondStartOnlyEnables) {
  FwRig rig;
  cyisraddress handlerAfter = nullptr;
  cyisraddress sentinel = nullptr;
  rig.exec([&] {
    rig.bootRadio();
    auto& table = TW_FW_VAR(rig, CyRamVectors);
    sentinel = TW_FW(rig, IntDefaultHandler);
    // Entry 16 is the vector of interrupt 0: a Cortex-M table holds 16 system entries before the
    // first device interrupt.
    table[16] = sentinel;
    TW_FW(rig, CyIntSetPriority)(0, 3);
    TW_FW_VAR(rig, Modlink_errorStatus) = kRxNoise;
    TW_FW(rig, Modlink_SetTxInterruptMode)(kTxComplete | kTxFifoFull);
    TW_FW(rig, Modlink_Start)();
    handlerAfter = table[16];
  });
  EXPECT_EQ(handlerAfter, sentinel);
  // The priority sits in the top three bits of its byte, so priority 3 reads back as 3 << 5, which
  // is 0x60.
  EXPECT_EQ(rig.board.nvic().priorityByte(0), 3U << 5);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_errorStatus), kRxNoise);
  EXPECT_EQ(rig.board.peripherals().radioTx().mask(), kTxComplete | kTxFifoFull);
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_initVar), 1U);
}

TEST(ModlinkPort, StartInstallsTheHandlerAndRunsTheReceiver) {
  FwRig rig;
  // The board keeps its state when the run ends, so everything below can be read afterwards
  // without firmware code running.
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

// The first burst comes while the port is stopped and must be lost; the second comes at 40 ms,
// after the restart, and must arrive whole. The delays place the two calls around these times, so
// they have to change together with the burst times.
TEST(ModlinkPort, StoppedPortReceivesNothingUntilStartedAgain) {
  BoardConfig config = withBurst({1, 2, 3}, ms(5));
  config.module.unsolicited.push_back({ms(40), {4, 5}});
  FwRig rig(config);
  // No expected result here is 0xEE, so a value that the run never set fails the check. The other
  // tests use the same start value.
  std::uint8_t whileStopped = 0xEE;
  Bytes got;
  bool clockStopped = false;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_Stop)();
    // Sampled during the run, since the later Modlink_Start turns all three on again: the port's
    // clock, its enable in standby, and interrupt 0.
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
  // Stopping leaves Modlink_initVar set, so the second Modlink_Start only enabled the port and did
  // not configure it anew.
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_initVar), 1U);
  // The other clocks' enables were left alone.
  constexpr std::uint8_t kOthers = kClock1Enable | kHostClockEnable;
  EXPECT_EQ(rig.board.peripherals().clocks().activeEnables() & kOthers, kOthers);
}

// Entering a section returns the mask found and exiting puts that value back. Here outer is 0 and
// inner is 1, so exiting with inner keeps interrupts masked, and only exiting with outer lets them
// in.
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

// Before the first start Modlink_PutChar alone sends; the other transmit calls must return without
// effect, and without waiting for a port that does not run.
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
    // All four break modes must do nothing, the ones that wait for the line included.
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
      TW_FW(rig, Modlink_SendBreak)(mode);
    }
    TW_FW(rig, Modlink_PutChar)(0x55);
    delayMs(rig, 5);
  });
  // One character, at whatever timing the unset bit clock gives.
  EXPECT_EQ(rig.tx1.size(), 1U);
  // The bit period is still 0 because no start has written it. That is why the test counts
  // characters and does not decode them with sentOn.
  EXPECT_EQ(rig.board.peripherals().radioTx().periodD1(), 0U);
}

// Covers the edges of each send call: Modlink_PutCRLF adds 0x0D and 0x0A after its byte, an empty
// string and a zero length send nothing, and a zero byte inside an array is data, not an end.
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
    // Lets the eight characters so far leave before the stop, so that only 0x99 is written while
    // the clock is off.
    delayMs(rig, 10);
    TW_FW(rig, Modlink_Stop)();
    TW_FW(rig, Modlink_WriteTxData)(0x99);  // written, but the clock is off
    // Starting again does not empty the FIFO: 0x99 waited there and goes out as the ninth byte.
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
    // Five bytes fill the port exactly: the first moves on to the shifter and the other four take
    // up the whole FIFO.
    TW_FW(rig, Modlink_PutArray)(data, 5);
    full = TW_FW(rig, Modlink_GetTxBufferSize)();
    delayMs(rig, 2);  // two characters out: two wait
    some = TW_FW(rig, Modlink_GetTxBufferSize)();
    delayMs(rig, 10);
    after = TW_FW(rig, Modlink_GetTxBufferSize)();
  });
  EXPECT_EQ(empty, 0U);
  EXPECT_EQ(full, 4U);
  // The call does not count. It gives 0 for empty, 4 for full and 1 for anything between, so two
  // waiting bytes also read as 1.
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
    // Long enough for all five characters, so bytes missing from the line were dropped and are not
    // merely late.
    delayMs(rig, 10);
  });
  EXPECT_EQ(sentOn(rig.tx1), (Bytes{1}));  // the one in the shifter goes out
}

// Waking must empty the ring buffer and the overflow mark but keep the error record, and must
// start the port again because it was running when put to sleep.
TEST(ModlinkPort, SleepAndWakeupRestartARunningPortEmptied) {
  BoardConfig config = withBurst(countingBytes(33));
  // Puts a framing error in Modlink_errorStatus before the sleep, so that the test can show the
  // record outlives it.
  config.module.lineFaults.push_back({ms(5), LineFaultKind::Framing, 0});
  FwRig rig(config);
  bool stoppedInSleep = false;
  std::uint8_t size = 0xEE;
  std::uint8_t status = 0xEE;
  rig.exec([&] {
    rig.bootRadio();
    delayMs(rig, 60);
    TW_FW(rig, Modlink_Sleep)();
    // Has to be read between the two calls, since waking starts the receiver again.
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
  // Waking uses the remembered state but does not reset it, so it stays 1 until another sleep
  // records a new one.
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_backup).enableState, 1U);
}

// With no sleep before it, the remembered state is still 0, so waking empties the port without
// starting it. Interrupt 0 ends up enabled all the same, so its enable alone does not tell that
// the port runs.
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

// These operations are fixed by the port's configuration: a control write of 0x55 reads back as 0,
// and setting the address mode leaves the receive interrupt mask as the call before it set it.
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
  EXPECT_EQ(control, 0U);
  EXPECT_EQ(rig.board.peripherals().radioRx().mask(), kRxByteWaiting | kRxFramingError);
}

// Each state of the life cycle, as the registers and the port's state show
// it: never started, running, stopped, asleep and woken from either.
TEST(ModlinkPort, LifeCycleStatesAsTheRegistersShowThem) {
  struct State {
    // The first three are bits of auxiliary control bytes, irq0 is the interrupt controller's
    // enable, and the last two tell whether the port's clock runs and whether it is enabled in
    // standby.
    bool counter, rxInt, txInt, irq0, clock, standby;
    std::uint8_t initVar, enableState;
  };
  // The trailing 0 is the remembered sleep state, so this value fits only while no sleep has found
  // the port running. The rows after such a sleep spell out their own state with a 1.
  constexpr State kRunning{true, true, true, true, true, true, 1, 0};
  constexpr State kStopped{false, false, false, false, false, false, 1, 0};
  FwRig rig;
  // The steps run in this order on one board, and each starts from the state the row before it
  // left. Moving, adding or removing a row therefore changes what later rows must expect.
  const struct {
    const char* op;
    std::function<void()> run;
    State want;
  } steps[] = {
      {"never started", [&] { rig.boot(); }, {false, false, false, false, true, false, 0, 0}},
      // Sleep stops the port whatever it was, and remembers it was not
      // running; wake empties it and leaves interrupt 0 enabled.
      {"asleep, never started", TW_FW(rig, Modlink_Sleep), {false, false, false, false, false, false, 0, 0}},
      {"woken, never started", TW_FW(rig, Modlink_Wakeup), {false, false, false, true, false, false, 0, 0}},
      {"started", TW_FW(rig, Modlink_Start), kRunning},
      {"stopped", TW_FW(rig, Modlink_Stop), kStopped},
      {"asleep, stopped", TW_FW(rig, Modlink_Sleep), kStopped},
      {"woken, stopped at sleep",
       TW_FW(rig, Modlink_Wakeup),
       {false, false, false, true, false, false, 1, 0}},
      {"started again", TW_FW(rig, Modlink_Start), kRunning},
      {"asleep, running", TW_FW(rig, Modlink_Sleep), {false, false, false, false, false, false, 1, 1}},
      {"woken, running at sleep", TW_FW(rig, Modlink_Wakeup), {true, true, true, true, true, true, 1, 1}},
      {"enabled again while running", TW_FW(rig, Modlink_Enable), {true, true, true, true, true, true, 1, 1}},
  };
  std::vector<State> seen;
  rig.exec([&] {
    // A register that cannot be read counts as a clear bit, so it fails the rows that expect the
    // bit set.
    const auto bit = [&rig](std::uint32_t reg, std::uint8_t b) {
      return (rig.board.bus().peek(reg, 8).value_or(0) & b) != 0;
    };
    for (const auto& s : steps) {
      s.run();
      const ClockTree& clocks = rig.board.peripherals().clocks();
      // The values are matched to the fields of State by position, so their order here must follow
      // the declaration.
      seen.push_back({bit(CYREG_B1_UDB10_ACTL, kAuxCounterRun), bit(CYREG_B0_UDB09_ACTL, kAuxIntEnable),
                      bit(CYREG_B1_UDB08_ACTL, kAuxIntEnable), rig.board.nvic().enabled(0),
                      clocks.running(Modlink_IntClock__INDEX),
                      (clocks.standbyEnables() & kRadioClockEnable) != 0, TW_FW_VAR(rig, Modlink_initVar),
                      TW_FW_VAR(rig, Modlink_backup).enableState});
    }
  });
  // Stops the test on a mismatch, since the loop below uses the same index for both lists.
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].op);
    const State& got = seen[i];
    const State& want = steps[i].want;
    EXPECT_EQ(got.counter, want.counter);
    EXPECT_EQ(got.rxInt, want.rxInt);
    EXPECT_EQ(got.txInt, want.txInt);
    EXPECT_EQ(got.irq0, want.irq0);
    EXPECT_EQ(got.clock, want.clock);
    EXPECT_EQ(got.standby, want.standby);
    EXPECT_EQ(got.initVar, want.initVar);
    EXPECT_EQ(got.enableState, want.enableState);
  }
}

// The first start writes every constant, whatever the registers and the
// error record held before.
TEST(ModlinkPort, FirstStartWritesItsConstantsOverWhatWasThere) {
  // Uses boot and not bootRadio, so the port has never been started and Modlink_Start takes its
  // first-time path. Each value planted below differs from the one that start must write.
  FwRig rig;
  rig.exec([&] {
    rig.boot();
    Bus& bus = rig.board.bus();
    bus.write(CYREG_B1_UDB08_MSK, kTxComplete | kTxFifoEmpty, 8);
    bus.write(CYREG_B0_UDB09_MSK, kRxFramingError, 8);
    bus.write(CYREG_B1_UDB09_D0, 0x55, 8);
    bus.write(CYREG_B1_UDB09_D1, 0x66, 8);
    bus.write(CYREG_B1_UDB10_MSK, 0x7F, 8);
    TW_FW(rig, CyIntSetPriority)(0, 5);
    TW_FW_VAR(rig, Modlink_errorStatus) = kRxFramingError | kRxNoise;
    TW_FW(rig, Modlink_Start)();
  });
  const TxPort& tx = rig.board.peripherals().radioTx();
  const RadioRx& rx = rig.board.peripherals().radioRx();
  EXPECT_EQ(tx.mask(), 0U);
  EXPECT_EQ(rx.mask(), kRxByteWaiting);
  EXPECT_EQ(tx.periodD0(), 14U);
  EXPECT_EQ(tx.periodD1(), 143U);
  EXPECT_EQ(rx.period(), 0x75U);
  EXPECT_EQ(rig.board.nvic().priorityByte(0), 0U);
  // A first start clears the error record, whereas a later one keeps it, as SecondStartOnlyEnables
  // shows.
  EXPECT_EQ(TW_FW_VAR(rig, Modlink_errorStatus), 0U);
}

// The index is 16 bits wide: a string longer than 255 bytes goes out whole
// and stops at its end.
TEST(ModlinkPort, PutStringSendsAStringLongerThan255Bytes) {
  std::string text(300, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The period of 26 does not divide 256, so an index wrapping at 8 bits would show: position
    // 256 holds 'W' (256 % 26 is 22), where a wrapped index would send 'A' again.
    text[i] = static_cast<char>('A' + i % 26);
  }
  FwRig rig;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_PutString)(text.c_str());
    // The FIFO holds four bytes, so Modlink_PutString has to wait for room along the way. When it
    // returns only the last few characters are left, and this delay covers them.
    delayMs(rig, 20);
  });
  EXPECT_EQ(sentOn(rig.tx1), Bytes(text.begin(), text.end()));
}

TEST(ModlinkPort, ReadTxStatusGivesTheWholeStatusInEachFifoState) {
  FwRig rig;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;  // read, the board's
  rig.exec([&] {
    rig.bootRadio();
    const auto look = [&] {
      // Pairs the firmware's answer with the board's own status, so a bit that the call masked off
      // or added would show as a difference.
      seen.emplace_back(TW_FW(rig, Modlink_ReadTxStatus)(), rig.board.peripherals().radioTx().status());
    };
    look();  // nothing sent yet
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    TW_FW(rig, Modlink_PutArray)(data, 5);
    look();  // full
    delayMs(rig, 2);
    look();  // some waiting
    delayMs(rig, 10);
    look();  // all sent
  });
  ASSERT_EQ(seen.size(), 4U);
  // Only the empty flag is set at first: completion is reported once a character has gone out, so
  // it appears in the last look and not here.
  EXPECT_EQ(seen[0].first, kTxFifoEmpty);
  EXPECT_EQ(seen[1].first, kTxFifoFull);
  // With some bytes waiting the FIFO is neither empty nor full, and no flag is set.
  EXPECT_EQ(seen[2].first, 0U);
  EXPECT_EQ(seen[3].first, kTxComplete | kTxFifoEmpty);
  for (const auto& [read, board] : seen) {
    EXPECT_EQ(read, board);
  }
}

TEST(ModlinkPort, AddressOperationsWriteTheReceiveShifterDataRegisters) {
  FwRig rig;
  rig.exec([&] {
    rig.bootRadio();
    TW_FW(rig, Modlink_SetRxAddress1)(0xA1);
    TW_FW(rig, Modlink_SetRxAddress2)(0xB2);
  });
  EXPECT_EQ(rig.board.bus().peek(CYREG_B1_UDB10_D0, 8), 0xA1U);
  EXPECT_EQ(rig.board.bus().peek(CYREG_B1_UDB10_D1, 8), 0xB2U);
  // Correct values alone would not show an access that went astray, so the board's record of those
  // must be empty too.
  EXPECT_TRUE(rig.of<ev::StrayAccess>().empty());
}

// Emptying the transmit side, directly or by sleep and wake, drops what
// waits in the FIFO; the port sends what comes after.
TEST(ModlinkPort, EmptiedTransmitFifoSendsWhatComesAfter) {
  for (const bool viaSleep : {false, true}) {
    SCOPED_TRACE(viaSleep ? "sleep and wake" : "clear");
    // Each route gets a board of its own, so bytes captured on the first cannot count for the
    // second.
    FwRig rig;
    rig.exec([&] {
      rig.bootRadio();
      const std::uint8_t data[] = {1, 2, 3, 4, 5};
      TW_FW(rig, Modlink_PutArray)(data, 5);
      if (viaSleep) {
        TW_FW(rig, Modlink_Sleep)();
        // Starts the port again by itself, because the sleep found it running; no Modlink_Start is
        // needed before the next send.
        TW_FW(rig, Modlink_Wakeup)();
      } else {
        TW_FW(rig, Modlink_ClearTxBuffer)();
      }
      const std::uint8_t more[] = {6, 7};
      TW_FW(rig, Modlink_PutArray)(more, 2);
      delayMs(rig, 10);
    });
    EXPECT_EQ(sentOn(rig.tx1), (Bytes{1, 6, 7}));  // the one in the shifter goes out
  }
}
