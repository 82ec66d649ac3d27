// The radio port's receiver: what it makes of characters on Rx_1.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chip_bits.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"

using namespace tw::board;
using namespace tw::testing::chip;

namespace {

// A bit is 16 ticks of the port clock, and a tick is 156 cycles because the divider counts one
// more than the 155 that SetUp writes.
constexpr double kPortBit = 16.0 * 156;  // 2496 cycles, 9615 baud

// A board with the radio receiver set up as the port's init and enable
// leave it.
class RadioRxTest : public testing::Test {
 protected:
  // The receiver needs both the port clock and a running bit counter, and interrupt 0 needs both
  // the byte-waiting bit in the mask and the enable bit in the status aux byte. Tests below take
  // these away one at a time.
  void SetUp() override {
    bus().write(chip::clockDivider(chip::kRadioClock), 155, 16);
    bus().write(chip::kActiveEnables, kRadioClockEnable, 8);
    bus().write(chip::kRadioRxPeriod, 0x75, 8);
    bus().write(chip::kRadioRxMask, kRxByteWaiting, 8);
    bus().write(chip::kRadioRxShifterAux, kAuxCounterRun, 8);
    bus().write(chip::kRadioRxStatusAux, kAuxIntEnable, 8);
  }
  Bus& bus() { return board.bus(); }
  // The read itself clears the error bits, so a test gets one look at them; the byte-waiting bit
  // stays until the FIFO is drained.
  std::uint8_t status() { return static_cast<std::uint8_t>(bus().read(chip::kRadioRxStatus, 8)); }
  // Each call takes the oldest byte out, and an empty FIFO gives 0, so a received 0x00 is proved
  // only together with the status.
  std::uint8_t fifo() { return static_cast<std::uint8_t>(bus().read(chip::kRadioRxFifo, 8)); }
  bool line0() { return board.nvic().pending(0); }

  // Puts `c` on Rx_1 at its end time and runs the board up to then.
  void deliver(const SerialChar& c) {
    // The lambda holds its own copy of `c`. The receiver gets the whole character at its end time,
    // and advanceTo(c.end) also runs what is due at that very cycle, so the outcome can be checked
    // as soon as this returns.
    board.sched().at(c.end, [this, c] { board.line(PinId::Rx1).send(c); });
    board.sched().advanceTo(c.end);
  }
  // A well-formed character starting now.
  SerialChar byteChar(std::uint8_t b, double bitCycles = kPortBit) {
    return SerialChar::uniform(board.now() + 100, bitCycles, b, 8);
  }

  Board board;
};

TEST_F(RadioRxTest, DecodesBytesAtRatesAround9600) {
  struct Rate {
    const char* name;
    double bitCycles;
  };
  // An error in rate adds up over the character: at 2 % fast the centre of the sender's stop bit,
  // 9.5 bits in, comes about 465 cycles or 3 of 16 ticks early, and the receiver still samples
  // inside that bit.
  const Rate rates[] = {{"9615 (own rate)", kPortBit},
                        {"9600", 2500.0},
                        {"2% fast", kPortBit / 1.02},
                        {"1.5% slow", kPortBit * 1.015}};
  for (const Rate& r : rates) {
    for (const int v : {0x00, 0x55, 0xA3, 0xFF}) {
      SCOPED_TRACE(testing::Message() << r.name << " byte " << v);
      const auto b = static_cast<std::uint8_t>(v);
      deliver(byteChar(b, r.bitCycles));
      EXPECT_TRUE(line0()) << "a waiting byte requests interrupt 0";
      EXPECT_EQ(status(), kRxByteWaiting);
      EXPECT_EQ(fifo(), b);
      EXPECT_EQ(status(), 0);
      EXPECT_FALSE(line0());
    }
  }
}

// The bit counter's period sets how many data bits a character has and
// where in each bit the receiver samples: a wrong value garbles reception,
// or spends the margin that an off-rate sender needs.
TEST_F(RadioRxTest, SamplesByTheBitCounterPeriod) {
  struct Case {
    const char* name;
    // The high digit is the number of data bits less one; the low digit places the sampling point
    // in sixteenths of a bit, with 5 at the centre. So 0x7D samples 8 ticks or half a bit late,
    // and 0x55 comes out as 0xAA because each bit reads as the one after it.
    std::uint8_t period;
    double bitCycles;
    std::uint8_t sent, value, status;
  };
  // In the slow 0x70 case the stop bit begins 9 * 2533.44, about 22801 cycles in, and the sampling
  // point lies at 9.5 * 2496 - 5 * 156 = 22932, less than a tick later. The samples around it
  // disagree but most are high, so there is noise and no framing error.
  const Case cases[] = {
      {"0x75: 8 bits, at the centre", 0x75, kPortBit, 0x55, 0x55, kRxByteWaiting},
      {"0x75, sender 1.5% slow", 0x75, kPortBit * 1.015, 0x00, 0x00, kRxByteWaiting},
      {"0x70: 5 ticks early", 0x70, kPortBit, 0x00, 0x00, kRxByteWaiting},
      {"0x70, sender 1.5% slow: the stop bit is sampled too early", 0x70, kPortBit * 1.015, 0x00, 0x00,
       kRxByteWaiting | kRxNoise},
      {"0x65: 7 data bits, bit 7 low taken for the stop bit", 0x65, kPortBit, 0x55, 0x55,
       kRxByteWaiting | kRxFramingError},
      {"0x65: 7 data bits, bit 7 lost", 0x65, kPortBit, 0xA3, 0x23, kRxByteWaiting},
      {"0x7D: sampled on the edge to the next bit", 0x7D, kPortBit, 0x55, 0xAA, kRxByteWaiting | kRxNoise},
      {"0x00: one data bit", 0x00, kPortBit, 0x55, 0x01, kRxByteWaiting | kRxFramingError},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    bus().write(chip::kRadioRxPeriod, k.period, 8);
    EXPECT_EQ(bus().read(chip::kRadioRxPeriod, 8), k.period);
    deliver(byteChar(k.sent, k.bitCycles));
    EXPECT_EQ(status(), k.status);
    EXPECT_EQ(fifo(), k.value);
    board.sched().advanceBy(us(500));
  }
}

TEST_F(RadioRxTest, RequestIsALevelOfStatusMaskAndAux) {
  deliver(byteChar(0x12));
  EXPECT_TRUE(line0());
  board.sched().advanceBy(ms(1));
  EXPECT_TRUE(line0()) << "held while the byte waits";

  struct Case {
    std::uint8_t mask, aux;
    bool asserted;
  };
  // The byte received above stays in the FIFO throughout, so only mask and aux vary. The last case
  // repeats the first to show that the request comes back without a new byte.
  for (const Case& k : {Case{kRxByteWaiting, kAuxIntEnable, true}, Case{0, kAuxIntEnable, false},
                        Case{kRxByteWaiting, 0, false}, Case{kRxFramingError, kAuxIntEnable, false},
                        Case{kRxByteWaiting, kAuxIntEnable, true}}) {
    SCOPED_TRACE(testing::Message() << "mask " << int{k.mask} << " aux " << int{k.aux});
    bus().write(chip::kRadioRxMask, k.mask, 8);
    bus().write(chip::kRadioRxStatusAux, k.aux, 8);
    EXPECT_EQ(line0(), k.asserted);
  }
  EXPECT_EQ(fifo(), 0x12);
  EXPECT_FALSE(line0()) << "the request drops with the last byte";
}

TEST_F(RadioRxTest, LowStopBitIsAFramingErrorStickyUntilStatusRead) {
  // Data 0x5C with the stop bit held low; then a break (13 low bits).
  const SerialChar lowStop = SerialChar::uniform(board.now() + 10, kPortBit, 0x5C, 9);
  deliver(lowStop);
  board.sched().advanceBy(us(500));
  deliver(byteChar(0x66));
  EXPECT_EQ(board.peripherals().radioRx().fifoLevel(), 2U);
  EXPECT_EQ(status(), kRxByteWaiting | kRxFramingError) << "a later good byte leaves the error standing";
  EXPECT_EQ(status(), kRxByteWaiting) << "the read cleared the error bit";
  EXPECT_EQ(fifo(), 0x5C) << "the byte with the bad stop bit is still stored";
  EXPECT_EQ(fifo(), 0x66);

  board.sched().advanceBy(us(500));
  // The start bit and twelve zero bits make the 13. An empty FIFO reads 0 as well, so it is the
  // status that proves a byte was stored.
  deliver(SerialChar::uniform(board.now() + 10, kPortBit, 0, 12));
  EXPECT_EQ(status(), kRxByteWaiting | kRxFramingError);
  EXPECT_EQ(fifo(), 0x00);
}

TEST_F(RadioRxTest, DisagreeingSamplesSetTheNoiseBit) {
  SerialChar c = byteChar(0xFF);
  // A short low glitch in the middle of data bit 3.
  const auto centre = c.start + static_cast<Cycles>(4.5 * kPortBit);
  // The glitch is 40 cycles wide, about a quarter of a 156-cycle tick, so it reaches only a
  // minority of the samples taken in this bit.
  c.edges().emplace_back(centre - 20, false);
  c.edges().emplace_back(centre + 20, true);
  std::sort(c.edges().begin(), c.edges().end());
  std::vector<Event> lineErrors;
  board.events().listen([&](const Event& e) {
    if (e.is<ev::LineError>()) {
      lineErrors.push_back(e);
    }
  });
  deliver(c);
  EXPECT_EQ(status(), kRxByteWaiting | kRxNoise);
  EXPECT_EQ(fifo(), 0xFF) << "majority of the samples";
  ASSERT_EQ(lineErrors.size(), 1U) << "the timeline hears of it";
  EXPECT_EQ(lineErrors[0].t, c.end);
  EXPECT_EQ(lineErrors[0].as<ev::LineError>()->text, "Rx_1: noise");
}

// A character spoilt only by the two sides' rates says which side is off
// and by how much against the other; one spoilt on the line says no more.
TEST_F(RadioRxTest, LineErrorsNameTheSideWhoseRateIsOff) {
  struct Case {
    const char* name;
    unsigned divider;  // of the port's clock, less one
    double bitCycles;  // of the sender
    unsigned stopBits;
    const char* text;
  };
  // The figures rest on a 24 MHz clock: divider 147 gives 148 * 16 = 2368 cycles a bit, 10135
  // baud, 5.57 % above 9600. A sender at 9600 * 0.95 = 9120 baud is 5.15 % below the receiver's
  // 9615.
  const Case cases[] = {
      {"the module 5 % slow", 155, 2500.0 / 0.95, 1,
       "Rx_1: noise: the module's transmitter is off: 9120 baud for a nominal 9600 baud (5.00 % slow), "
       "5.15 % slow against the chip's receiver at 9615 baud (0.16 % fast)"},
      {"the chip's port clock 6 % fast", 147, 2500.0, 1,
       "Rx_1: noise, framing error: the chip's receiver is off: 10135 baud for a nominal 9600 baud (5.57 % "
       "fast), "
       "5.57 % fast against the module's transmitter at 9600 baud (the nominal)"},
      {"a low stop bit at a rate within tolerance", 155, 2500.0 / 0.99, 0, "Rx_1: framing error"},
  };
  std::vector<std::string> texts;
  board.events().listen([&](const Event& e) {
    if (const auto* l = e.as<ev::LineError>()) {
      texts.push_back(l->text);
    }
  });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    texts.clear();
    bus().write(chip::clockDivider(chip::kRadioClock), k.divider, 16);
    // A low stop bit: a ninth bit of 0 where it belongs.
    deliver(k.stopBits == 1 ? byteChar(0x00, k.bitCycles)
                            : SerialChar::uniform(board.now() + 100, k.bitCycles, 0x00, 9, 0));
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0], k.text);
    (void)status();
    (void)fifo();
    board.sched().advanceBy(us(500));
  }
}

TEST_F(RadioRxTest, FifthByteOverrunsAndIsLost) {
  for (std::uint8_t b = 1; b <= 5; ++b) {
    deliver(byteChar(b));
  }
  EXPECT_EQ(board.peripherals().radioRx().overruns(), 1U);
  // An overrun shows as the same status bit as noise, so only the model's own count tells the two
  // apart. The four bytes already stored survive; the newcomer is dropped.
  EXPECT_EQ(status(), kRxByteWaiting | kRxNoise);
  for (std::uint8_t b = 1; b <= 4; ++b) {
    EXPECT_EQ(fifo(), b);
  }
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(fifo(), 0x00) << "an empty FIFO reads 0";
}

TEST_F(RadioRxTest, IgnoresCharactersWhileCounterOrClockStopped) {
  struct Case {
    const char* name;
    std::uint8_t shifterAux, pmAct;
  };
  for (const Case& k :
       {Case{"bit counter stopped", 0, kRadioClockEnable}, Case{"clock stopped", kAuxCounterRun, 0}}) {
    SCOPED_TRACE(k.name);
    bus().write(chip::kRadioRxShifterAux, k.shifterAux, 8);
    bus().write(chip::kActiveEnables, k.pmAct, 8);
    deliver(byteChar(0x42));
    EXPECT_EQ(status(), 0);
    EXPECT_FALSE(line0());
    bus().write(chip::kRadioRxShifterAux, kAuxCounterRun, 8);
    bus().write(chip::kActiveEnables, kRadioClockEnable, 8);
  }
  // A character already under way when the receiver starts is not caught.
  bus().write(chip::kRadioRxShifterAux, 0, 8);
  // The start lies 100 cycles ahead, and the counter is switched on 1000 cycles into the 2496 of
  // the start bit, when the falling edge has passed.
  const SerialChar c = byteChar(0x43);
  board.sched().advanceTo(c.start + 1000);
  bus().write(chip::kRadioRxShifterAux, kAuxCounterRun, 8);
  deliver(c);
  EXPECT_EQ(status(), 0);
  deliver(byteChar(0x44));
  EXPECT_EQ(fifo(), 0x44) << "the next one is";
}

TEST_F(RadioRxTest, AuxClearEmptiesTheFifoWhileSet) {
  deliver(byteChar(0x01));
  deliver(byteChar(0x02));
  // The counter keeps running, so it is the clear bit alone that keeps 0x03 out. It acts as a
  // level, refusing bytes until it is written back to 0.
  bus().write(chip::kRadioRxShifterAux, kAuxCounterRun | kAuxFifoClear, 8);
  EXPECT_EQ(status(), 0);
  EXPECT_FALSE(line0());
  deliver(byteChar(0x03));
  EXPECT_EQ(status(), 0) << "held in clear";
  bus().write(chip::kRadioRxShifterAux, kAuxCounterRun, 8);
  EXPECT_EQ(bus().read(chip::kRadioRxShifterAux, 8), kAuxCounterRun);
  deliver(byteChar(0x04));
  EXPECT_EQ(fifo(), 0x04);
}

}  // namespace
