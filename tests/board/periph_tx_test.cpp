// Serial transmitter blocks of both ports, driven through their registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "chip_bits.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"

using namespace tw::board;
using namespace tw::testing::chip;

namespace {

// What differs between the two ports, so that one set of tests runs on both. `fifo` to
// `dividerReg` are register addresses; the later numbers are what goes into them. A bit lasts
// d0Value + 2 ticks, and the stop bit begins d1 + 1 ticks after the start, so the two d1 values
// choose between a normal character and a break.
struct PortCase {
  const char* name;
  std::uint32_t fifo, status, mask, aux, d0, d1, dividerReg;
  std::uint8_t clockBit;
  PinId line;
  std::uint8_t d0Value, d1Normal, d1Break;
  std::uint16_t divider;
  std::optional<unsigned> irq;
};

// A tick is 155 + 1 = 156 cycles and a bit 14 + 2 = 16 ticks, 2496 cycles. The stop bit comes
// after (143 + 1) / 16 = 9 bit times, or after (207 + 1) / 16 = 13 for a break.
const PortCase kRadio{"radio",
                      chip::kRadioTxFifo,
                      chip::kRadioTxStatus,
                      chip::kRadioTxMask,
                      chip::kRadioTxAux,
                      chip::kRadioBitClockD0,
                      chip::kRadioBitClockD1,
                      chip::clockDivider(chip::kRadioClock),
                      kRadioClockEnable,
                      PinId::Tx1,
                      14,
                      143,
                      207,
                      155,
                      std::nullopt};
// Here a tick is 52 cycles and a bit 6 + 2 = 8 ticks, 416 cycles; 72 / 8 and 104 / 8 give the same
// 9 and 13 bit times as on the radio port.
const PortCase kHost{"host",
                     chip::kHostTxFifo,
                     chip::kHostTxStatus,
                     chip::kHostTxMask,
                     chip::kHostTxAux,
                     chip::kHostBitClockD0,
                     chip::kHostBitClockD1,
                     chip::clockDivider(chip::kHostClock),
                     kHostClockEnable,
                     PinId::PcTx,
                     6,
                     71,
                     103,
                     51,
                     1U};

// A board with one port's clock and bit clock set up as start-up and the
// port's init leave them, and a record of what crossed the output line.
class TxPortTest : public testing::TestWithParam<PortCase> {
 protected:
  void SetUp() override {
    const PortCase& p = GetParam();
    bus().write(p.dividerReg, p.divider, 16);
    bus().write(p.d0, p.d0Value, 8);
    bus().write(p.d1, p.d1Normal, 8);
    setClock(true);
    // The line reports a character twice: its start as it begins, and the whole character at its
    // end. The listener pairs the two by start time and strikes off the start it has matched, so a
    // character that ends without an announced start fails whichever test is running.
    board.line(p.line).observe(&starts);
    board.line(p.line).listen([this](const SerialChar& c) {
      EXPECT_EQ(c.end, board.now()) << "a character is announced at its end";
      // The next character may begin as this one ends, before it is announced.
      const auto begun = std::find(starts.begun.begin(), starts.begun.end(), c.start);
      EXPECT_NE(begun, starts.begun.end()) << "its start was announced when it began";
      if (begun != starts.begun.end()) {
        starts.begun.erase(begun);
      }
      chars.push_back(c);
    });
  }

  // When the line says a character began; that is when it did.
  struct Starts final : SignalObserver {
    explicit Starts(Board& b) : board(b) {}
    void onSerialStart(PinId /*line*/, Cycles start) override {
      EXPECT_EQ(start, board.now());
      EXPECT_LT(begun.size(), 2U) << "at most the one ending now is still to be announced";
      begun.push_back(start);
    }
    Board& board;
    std::vector<Cycles> begun;
  };

  Bus& bus() { return board.bus(); }
  std::uint8_t status() { return static_cast<std::uint8_t>(bus().read(GetParam().status, 8)); }
  void put(std::uint8_t b) { bus().write(GetParam().fifo, b, 8); }
  // Both ports' clock bits share this register, so only the bit of the port under test is changed.
  void setClock(bool on) {
    const auto v = bus().read(chip::kActiveEnables, 8);
    bus().write(chip::kActiveEnables,
                on ? (v | GetParam().clockBit) : (v & ~std::uint32_t{GetParam().clockBit}), 8);
  }
  Cycles tick() const { return Cycles{GetParam().divider} + 1; }
  Cycles bit() const { return (Cycles{GetParam().d0Value} + 2) * tick(); }

  Board board;
  Starts starts{board};
  std::vector<SerialChar> chars;
};

// The level a well-formed character of `frameBits` shows during bit k.
bool expectedLevel(std::uint8_t byte, unsigned frameBits, unsigned k) {
  // Bit 0 is the start bit, and data goes lowest bit first. Bits from 9 up to the stop bit at
  // `frameBits` are low, so byte 0 in a 13-bit frame holds the line low for 13 bit times.
  if (k >= 1 && k <= 8) {
    return ((unsigned{byte} >> (k - 1)) & 1U) != 0;
  }
  return k == frameBits;
}

TEST_P(TxPortTest, BitTimeAndFrameFollowDividerAndConstants) {
  // Literal numbers check bit() itself, on which the other expectations rest.
  const Cycles expectedBit = GetParam().line == PinId::Tx1 ? 2496 : 416;
  ASSERT_EQ(bit(), expectedBit);
  for (const bool brk : {false, true}) {
    SCOPED_TRACE(brk ? "break" : "normal");
    chars.clear();
    const std::uint8_t byte = brk ? 0x00 : 0xA5;
    bus().write(GetParam().d1, brk ? GetParam().d1Break : GetParam().d1Normal, 8);
    const Cycles written = board.now();
    put(byte);
    board.sched().advanceBy(20 * bit());
    ASSERT_EQ(chars.size(), 1U);
    const SerialChar& c = chars[0];
    const unsigned frame = brk ? 13 : 9;
    EXPECT_EQ(c.start, written + tick()) << "the shifter loads on the next port-clock tick";
    EXPECT_EQ(c.end - c.start, (frame + 1) * bit());
    ASSERT_FALSE(c.edges().empty());
    EXPECT_EQ(c.edges().front(), std::make_pair(c.start, false));
    for (unsigned k = 0; k <= frame; ++k) {
      EXPECT_EQ(c.levelAt(c.start + k * bit() + bit() / 2), expectedLevel(byte, frame, k)) << "bit " << k;
    }
    const DecodedChar d = decodeChar(c, static_cast<double>(bit()), 1.0 / 16);
    EXPECT_EQ(d.value, byte);
    EXPECT_TRUE(d.understood);
    EXPECT_EQ(d.framingError, brk) << "a break reads as a framing error";
  }
}

// A character's edges are exactly its changes of level, each at the start
// of its bit time: no edge where the level stays, none missing, for every
// byte value, for a break's long frame and, where the bit clock allows it,
// for a frame longer than any uniform character (its edges made at once).
TEST_P(TxPortTest, EdgesAreExactlyTheChangesOfLevel) {
  struct Frame {
    std::uint8_t d1;
    unsigned bits;
  };
  std::vector<Frame> frames{{GetParam().d1Normal, 9}, {GetParam().d1Break, 13}};
  // Twenty bit times take 8 * 20 - 1 = 159 on the host port, which fits the 8-bit register; the
  // radio port would need 16 * 20 - 1 = 319, so it goes without this frame.
  if (const unsigned d1 = (GetParam().d0Value + 2U) * 20U - 1U; d1 <= 0xFF) {
    frames.push_back({static_cast<std::uint8_t>(d1), 20});
  }
  for (const Frame& f : frames) {
    bus().write(GetParam().d1, f.d1, 8);
    const unsigned frame = f.bits;
    for (unsigned v = 0; v < 256; ++v) {
      const auto byte = static_cast<std::uint8_t>(v);
      SCOPED_TRACE(testing::Message() << frame << " bit times, byte " << v);
      chars.clear();
      put(byte);
      board.sched().advanceBy((frame + 4) * bit());
      ASSERT_EQ(chars.size(), 1U);
      const SerialChar& c = chars[0];
      EXPECT_EQ(c.end - c.start, (frame + 1) * bit());
      EdgeList expected;
      // The idle line is high, so the start bit gives the first edge. In a normal frame byte 0x00
      // expects two edges, down at bit 0 and up at bit 9, while 0x55 changes at every bit and
      // expects ten.
      bool level = true;
      for (unsigned k = 0; k <= frame; ++k) {
        if (expectedLevel(byte, frame, k) != level) {
          level = !level;
          expected.emplace_back(c.start + k * bit(), level);
        }
      }
      EXPECT_EQ(c.edges(), expected);
    }
  }
}

TEST_P(TxPortTest, StatusAcrossOneByteLife) {
  EXPECT_EQ(status(), kTxFifoEmpty) << "power-up: FIFO empty, nothing sent yet";
  put(0x41);
  EXPECT_EQ(status(), 0) << "right after the write the byte waits in the FIFO";
  board.sched().advanceBy(tick());
  EXPECT_EQ(status(), kTxFifoEmpty) << "shifting: FIFO empty, not complete";
  // The shifter loaded the byte just now, so the stop bit ends exactly ten bit times from here.
  // Stopping one cycle short and then stepping once pins the status change to its cycle.
  board.sched().advanceBy(10 * bit() - 1);
  EXPECT_EQ(status(), kTxFifoEmpty) << "one cycle before the stop bit ends";
  board.sched().advanceBy(1);
  EXPECT_EQ(status(), kTxComplete | kTxFifoEmpty) << "the byte has left the shifter";
  put(0x42);
  EXPECT_EQ(status(), 0) << "a new write clears complete at once";
}

TEST_P(TxPortTest, CompleteOnlyAfterTheLastOfSeveralBytes) {
  put(1);
  put(2);
  put(3);
  EXPECT_EQ(status(), 0);
  board.sched().advanceBy(tick() + 10 * bit());
  ASSERT_EQ(chars.size(), 1U);
  EXPECT_EQ(status() & kTxComplete, 0) << "bytes 2 and 3 are still on their way";
  // Two more characters take 20 bit times with no extra tick, since the shifter reloads as each
  // stop bit ends.
  board.sched().advanceBy(20 * bit() - 1);
  EXPECT_EQ(chars.size(), 2U);
  EXPECT_EQ(status() & kTxComplete, 0);
  board.sched().advanceBy(1);
  ASSERT_EQ(chars.size(), 3U);
  EXPECT_EQ(status(), kTxComplete | kTxFifoEmpty);
  for (std::size_t i = 1; i < chars.size(); ++i) {
    EXPECT_EQ(chars[i].start, chars[i - 1].end) << "queued bytes follow back to back";
  }
}

TEST_P(TxPortTest, FullFifoDropsFurtherWrites) {
  // No time passes between the writes, so the shifter takes nothing yet and all four bytes stay in
  // the FIFO.
  for (std::uint8_t b = 1; b <= 4; ++b) {
    EXPECT_EQ(status() & kTxFifoFull, 0) << "not full before byte " << int{b};
    put(b);
  }
  EXPECT_EQ(status(), kTxFifoFull);
  put(5);
  EXPECT_EQ(board.peripherals().radioTx().dropped() + board.peripherals().hostTx().dropped(), 1U);
  board.sched().advanceBy(tick());
  EXPECT_EQ(status(), 0) << "one byte moved to the shifter: 3 wait";
  // Fifty bit times from the first start are enough for a fifth character to end, so finding four
  // shows that byte 5 was lost.
  board.sched().advanceBy(50 * bit());
  ASSERT_EQ(chars.size(), 4U);
  for (std::uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(decodeChar(chars[i], static_cast<double>(bit()), 1.0 / 16).value, i + 1);
  }
}

TEST_P(TxPortTest, AuxClearEmptiesFifoButFinishesTheCharacterInProgress) {
  put(0x11);
  board.sched().advanceBy(tick());
  put(0x22);
  put(0x33);
  EXPECT_EQ(status(), 0);
  const auto aux = bus().read(GetParam().aux, 8);
  bus().write(GetParam().aux, aux | kAuxFifoClear, 8);
  EXPECT_EQ(status(), kTxFifoEmpty);
  put(0x44);
  EXPECT_EQ(status(), kTxFifoEmpty) << "held in clear, the FIFO takes nothing";
  bus().write(GetParam().aux, aux, 8);
  EXPECT_EQ(bus().read(GetParam().aux, 8), aux) << "the aux byte reads back as written";
  // Forty bit times from the start of 0x11 leave room for three more characters; finding one alone
  // shows that the two queued bytes and 0x44 are gone.
  board.sched().advanceBy(40 * bit());
  ASSERT_EQ(chars.size(), 1U);
  EXPECT_EQ(decodeChar(chars[0], static_cast<double>(bit()), 1.0 / 16).value, 0x11);
  EXPECT_EQ(status(), kTxComplete | kTxFifoEmpty);
}

TEST_P(TxPortTest, StoppedClockFreezesShifterAndFifo) {
  put(0x0F);
  board.sched().advanceBy(tick());
  const Cycles start = board.now();
  put(0x5A);
  // The clock stops in the middle of bit time 3, so the edges at bits 0 and 1 are already made and
  // those at 5 and 9 are still to come.
  board.sched().advanceBy(3 * bit() + bit() / 2);
  setClock(false);
  const Cycles pause = ms(2);
  board.sched().advanceBy(pause);
  EXPECT_TRUE(chars.empty());
  EXPECT_EQ(status(), 0) << "the second byte still waits";
  setClock(true);
  board.sched().advanceBy(10 * bit());
  ASSERT_EQ(chars.size(), 1U);
  const SerialChar c = chars[0];
  EXPECT_EQ(c.start, start);
  // The pause moves the end by exactly its own length, although 2 ms is no whole number of ticks
  // on either port: the shifter goes on from the point within the tick where it stopped.
  EXPECT_EQ(c.end, start + 10 * bit() + pause);
  // 0x0F: low start bit, data high from bit 1, low from bit 5, stop high at 9.
  const tw::board::EdgeList edges{{start, false},
                                  {start + bit(), true},
                                  {start + 5 * bit() + pause, false},
                                  {start + 9 * bit() + pause, true}};
  EXPECT_EQ(c.edges(), edges);
  board.sched().advanceBy(10 * bit());
  ASSERT_EQ(chars.size(), 2U);
  EXPECT_EQ(chars[1].start, c.end);
}

TEST_P(TxPortTest, ByteWrittenWhileClockOffWaitsForTheClock) {
  setClock(false);
  put(0x77);
  board.sched().advanceBy(ms(5));
  EXPECT_TRUE(chars.empty());
  EXPECT_EQ(status(), 0);
  setClock(true);
  // The start is counted from here and not from the write: the byte is loaded one tick after the
  // clock comes on.
  const Cycles on = board.now();
  board.sched().advanceBy(tick() + 10 * bit());
  ASSERT_EQ(chars.size(), 1U);
  EXPECT_EQ(chars[0].start, on + tick());
}

TEST_P(TxPortTest, ConstantsTakenWhenACharacterStarts) {
  put(0x00);
  board.sched().advanceBy(tick());
  bus().write(GetParam().d1, GetParam().d1Break, 8);  // too late for this one
  board.sched().advanceBy(10 * bit());
  ASSERT_EQ(chars.size(), 1U);
  // Ten bit times and not the break's 14: the length was fixed when the shifter loaded the byte.
  EXPECT_EQ(chars[0].end - chars[0].start, 10 * bit());
}

INSTANTIATE_TEST_SUITE_P(Ports, TxPortTest, testing::Values(kRadio, kHost),
                         [](const testing::TestParamInfo<PortCase>& i) { return std::string(i.param.name); });

// The host port's status output requests interrupt 1 once per change.
class HostTxInterrupt : public testing::Test {
 protected:
  void SetUp() override {
    bus().write(chip::clockDivider(chip::kHostClock), 51, 16);
    bus().write(chip::kHostBitClockD0, 6, 8);
    bus().write(chip::kHostBitClockD1, 71, 8);
    bus().write(chip::kActiveEnables, kHostClockEnable, 8);
    bus().write(chip::kHostTxMask, kTxFifoEmpty, 8);
  }
  Bus& bus() { return board.bus(); }
  // Whether a request came since the last call.
  bool requested() {
    // The call also clears the pending bit, so each answer covers the time since the call before.
    // A source that merely stays active does not set the bit again, which is how these tests tell
    // a change from a level.
    const bool p = board.nvic().pending(1);
    bus().write(chip::kNvicClearPending, irqBit(1), 32);
    return p;
  }
  Board board;
};

TEST_F(HostTxInterrupt, FifoEmptyRequestsOncePerChange) {
  EXPECT_FALSE(requested()) << "nothing while the aux interrupt enable is clear";
  bus().write(chip::kHostTxAux, kAuxIntEnable, 8);
  EXPECT_TRUE(requested()) << "enabling the output with the FIFO empty is a change";
  board.sched().advanceBy(ms(1));
  EXPECT_FALSE(requested()) << "not again while the FIFO merely stays empty";

  bus().write(chip::kHostTxFifo, 0x31, 8);
  EXPECT_FALSE(requested());
  board.sched().advanceBy(52);
  EXPECT_TRUE(requested()) << "the shifter took the byte: the FIFO became empty";
  board.sched().advanceBy(ms(1));
  EXPECT_EQ(bus().read(chip::kHostTxStatus, 8), kTxComplete | kTxFifoEmpty);
  EXPECT_FALSE(requested()) << "complete setting does not request again under the FIFO-empty mask";

  bus().write(chip::kHostTxAux, 0x00, 8);
  bus().write(chip::kHostTxFifo, 0x32, 8);
  // A millisecond is 24000 cycles, far more than the 4212 the byte needs, so the FIFO fills and
  // empties and the byte completes, all with the output off.
  board.sched().advanceBy(ms(1));
  EXPECT_FALSE(requested()) << "no request with the output disabled";
  EXPECT_FALSE(board.nvic().pending(0)) << "the radio receive line is untouched";
}

TEST_F(HostTxInterrupt, MaskSelectsTheSource) {
  bus().write(chip::kHostTxMask, kTxComplete, 8);
  bus().write(chip::kHostTxAux, kAuxIntEnable, 8);
  EXPECT_FALSE(requested()) << "complete is clear at power-up";
  bus().write(chip::kHostTxFifo, 0x55, 8);
  // One tick for loading and ten bit times of 416 cycles, less one cycle: 4211. The FIFO became
  // empty early in that time, so the quiet also shows that a source left out of the mask requests
  // nothing.
  board.sched().advanceBy(52 + 416 * 10 - 1);
  EXPECT_FALSE(requested());
  board.sched().advanceBy(1);
  EXPECT_TRUE(requested()) << "complete rose";
}

}  // namespace
