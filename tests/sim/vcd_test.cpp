#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tw/sim/vcd.h"

namespace tw::sim {
namespace {

using board::PinId;
using board::SerialChar;

// (time in ns, identifier, level) in the order written after the header.
struct Change {
  std::uint64_t ns;
  char id;
  int level;
  bool operator==(const Change&) const = default;
};

std::vector<Change> changes(const std::string& vcd) {
  std::vector<Change> out;
  const auto body = vcd.find("$end\n", vcd.find("$dumpvars"));
  std::istringstream in(vcd.substr(body + 5));
  std::uint64_t now = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      continue;
    }
    if (line[0] == '#') {
      now = std::stoull(line.substr(1));
    } else {
      out.push_back({now, line[1], line[0] - '0'});
    }
  }
  return out;
}

std::array<bool, 7> idleLevels() { return {true, false, false, false, true, true, true}; }

TEST(Vcd, HeaderDeclaresEveryPinAtOneNanosecond) {
  std::ostringstream out;
  VcdWriter vcd(out, "test run");
  vcd.begin(idleLevels());
  vcd.finish(24'000);
  const std::string s = out.str();
  EXPECT_NE(s.find("$timescale 1 ns $end"), std::string::npos);
  EXPECT_NE(s.find("$comment test run $end"), std::string::npos);
  const char* names[] = {"Cmd_pin", "CmdResp", "ACKLed", "ExIsr", "Tx_1", "Rx_1", "Pc_Tx"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string decl =
        std::string("$var wire 1 ") + static_cast<char>('!' + i) + " " + names[i] + " $end";
    EXPECT_NE(s.find(decl), std::string::npos) << decl;
  }
  // Initial levels: Cmd_pin high, the serial lines idle high.
  const auto dump = s.substr(s.find("$dumpvars"));
  EXPECT_EQ(dump.rfind("$dumpvars\n1!\n0\"\n0#\n0$\n1%\n1&\n1'\n$end\n", 0), 0U) << dump;
  // The closing timestamp marks the end of the run: 1 ms.
  EXPECT_EQ(s.substr(s.size() - 9), "#1000000\n");
}

TEST(Vcd, CyclesBecomeNanosecondsRoundedToNearest) {
  EXPECT_EQ(cyclesToNs(0), 0U);
  EXPECT_EQ(cyclesToNs(1), 42U);  // 41.67
  EXPECT_EQ(cyclesToNs(2), 83U);  // 83.33
  EXPECT_EQ(cyclesToNs(3), 125U);
  EXPECT_EQ(cyclesToNs(24'000'000), 1'000'000'000U);
  EXPECT_EQ(cyclesToNs(86'400'000'000), 3'600'000'000'000U);
}

TEST(Vcd, SerialCharacterIsDrawnBitByBitInTimeOrder) {
  std::ostringstream out;
  VcdWriter vcd(out, "serial");
  vcd.begin(idleLevels());
  // A pin change inside the character arrives before the character, which is
  // announced only at its end.
  vcd.onSerialStart(PinId::Rx1, 2400);
  vcd.onPin(PinId::CmdResp, true, 3000);
  // 0x06 at 2400 cycles per bit from cycle 2400: start bit low, data bits
  // 0,1,1,0,0,0,0,0 (LSB first), stop bit high.
  const SerialChar c = SerialChar::uniform(2400, 2400.0, 0x06, 8);
  vcd.onSerialChar(PinId::Rx1, c);
  // The serial pins' own level callbacks are not drawn twice.
  vcd.onPin(PinId::Rx1, false, 2400);
  vcd.finish(c.end);
  const std::vector<Change> want = {
      {cyclesToNs(2400), '&', 0},   // start bit
      {cyclesToNs(3000), '"', 1},   // CmdResp, between the character's edges
      {cyclesToNs(7200), '&', 1},   // bits 1 and 2 set
      {cyclesToNs(12000), '&', 0},  // bits 3 to 7 clear
      {cyclesToNs(24000), '&', 1},  // stop bit
  };
  EXPECT_EQ(changes(out.str()), want) << out.str();
}

// However long a character lasts (1 baud, a transmitter whose clock stops
// mid-character), what happens meanwhile is held back until it arrives.
TEST(Vcd, SlowCharactersAreDrawnWhereTheyBegan) {
  for (const double bit : {24'000'000.0, 2'400'000.0, 2'500.0}) {
    SCOPED_TRACE(bit);
    std::ostringstream out;
    VcdWriter vcd(out, "slow");
    vcd.begin(idleLevels());
    const Cycles start = 1'000;
    vcd.onSerialStart(PinId::Rx1, start);
    // The other lines and pins go on meanwhile, a character on Tx_1 included.
    std::vector<Change> want = {{cyclesToNs(start), '&', 0}};
    for (unsigned k = 1; k <= 9; ++k) {
      const auto t = start + static_cast<Cycles>(bit * k) - 10;
      vcd.onPin(PinId::AckLed, k % 2 == 1, t);
      want.push_back({cyclesToNs(t), '#', static_cast<int>(k % 2)});
      // 0x55: bits alternate from 1, and the stop bit is high.
      want.push_back({cyclesToNs(start + static_cast<Cycles>(bit * k)), '&', static_cast<int>(k % 2)});
    }
    const SerialChar tx = SerialChar::uniform(start + 5, 100.0, 0xFF, 8);
    vcd.onSerialStart(PinId::Tx1, tx.start);
    vcd.onSerialChar(PinId::Tx1, tx);
    want.insert(want.begin() + 1, {{cyclesToNs(tx.start), '%', 0}, {cyclesToNs(tx.start + 100), '%', 1}});
    const SerialChar c = SerialChar::uniform(start, bit, 0x55, 8);
    vcd.onSerialChar(PinId::Rx1, c);
    vcd.finish(c.end);
    std::sort(want.begin(), want.end(), [](const Change& a, const Change& b) { return a.ns < b.ns; });
    EXPECT_EQ(changes(out.str()), want) << out.str().substr(0, 3000);
  }
}

// A transmitter starts its next character as the last one ends, before that
// one is announced: the next one still holds back what comes after it.
TEST(Vcd, BackToBackCharactersHoldBackTheirWholeLength) {
  std::ostringstream out;
  VcdWriter vcd(out, "back to back");
  vcd.begin(idleLevels());
  const double bit = 2'400'000.0;
  const SerialChar first = SerialChar::uniform(0, bit, 0xFF, 8);
  const SerialChar second = SerialChar::uniform(first.end, bit, 0xFF, 8);
  vcd.onSerialStart(PinId::Tx1, first.start);
  vcd.onSerialStart(PinId::Tx1, second.start);
  vcd.onSerialChar(PinId::Tx1, first);
  vcd.onPin(PinId::CmdPin, false, second.start + 3 * 2'400'000);
  vcd.onSerialChar(PinId::Tx1, second);
  vcd.finish(second.end);
  const std::vector<Change> want = {{0, '%', 0},
                                    {cyclesToNs(2'400'000), '%', 1},
                                    {cyclesToNs(second.start), '%', 0},
                                    {cyclesToNs(second.start + 2'400'000), '%', 1},
                                    {cyclesToNs(second.start + 3 * 2'400'000), '!', 0}};
  EXPECT_EQ(changes(out.str()), want) << out.str();
}

TEST(Vcd, LineReturnsToIdleAtTheCharactersEnd) {
  std::ostringstream out;
  VcdWriter vcd(out, "break");
  vcd.begin(idleLevels());
  // A break: low from its start to its end, with no edge of its own back up.
  SerialChar brk;
  brk.start = 0;
  brk.end = 2400;
  brk.edges() = {{0, false}};
  vcd.onSerialChar(PinId::Tx1, brk);
  // A framing fault's character: its rise comes at its very end, once.
  const SerialChar framing = SerialChar::uniform(4800, 100.0, 0x000, 9, 0);
  vcd.onSerialChar(PinId::Tx1, framing);
  vcd.finish(framing.end);
  const std::vector<Change> want = {
      {0, '%', 0}, {cyclesToNs(2400), '%', 1}, {cyclesToNs(4800), '%', 0}, {cyclesToNs(framing.end), '%', 1}};
  EXPECT_EQ(changes(out.str()), want) << out.str();
}

TEST(Vcd, SameLevelTwiceAndGlitchesInsideOneNanosecondCollapse) {
  std::ostringstream out;
  VcdWriter vcd(out, "collapse");
  vcd.begin(idleLevels());
  vcd.onPin(PinId::AckLed, true, 240);
  vcd.onPin(PinId::AckLed, true, 480);  // no change: not written
  vcd.onPin(PinId::ExIsr, true, 720);
  vcd.onPin(PinId::ExIsr, false, 720);  // back within the same instant
  vcd.onPin(PinId::AckLed, false, 960);
  vcd.finish(1000);
  const std::vector<Change> want = {{cyclesToNs(240), '#', 1}, {cyclesToNs(960), '#', 0}};
  EXPECT_EQ(changes(out.str()), want) << out.str();
}

}  // namespace
}  // namespace tw::sim
