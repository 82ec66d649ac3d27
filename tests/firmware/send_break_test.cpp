// Both serial ports' break: what each SendBreak mode does to the bit clock's
// D1 constant, what it waits for, and the long zeros on the port's line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CmdControl.h"
#include "Hostlink.h"
#include "Modlink.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

namespace {

// SendBreak's modes as callers pass them.
constexpr std::uint8_t kBreakStart = 0;
constexpr std::uint8_t kBreakFinishWait = 1;
constexpr std::uint8_t kBreakFinishNow = 2;
constexpr std::uint8_t kBreakWhole = 3;
constexpr std::uint8_t kNotAMode = 7;

// A break is a zero held low for 13 bit times, then the stop bit.
constexpr Cycles kBreakLowBits = 13;

struct BreakPort {
  const char* name;
  FwFunction<void()> start;
  FwFunction<void(uint8)> sendBreak;
  TxPort& (Peripherals::*tx)();  // the port's transmitter: D1 and status
  PinId line;
  std::uint8_t d1Normal, d1Break;
  Cycles bit;  // one bit time at the port's rate
};

const BreakPort kRadioPort{"radio",
                           TW_FW_FUNCTION(Modlink_Start),
                           TW_FW_FUNCTION(Modlink_SendBreak),
                           &Peripherals::radioTx,
                           PinId::Tx1,
                           143,
                           207,
                           16 * 156};
const BreakPort kHostPort{"host",
                          TW_FW_FUNCTION(Hostlink_Start),
                          TW_FW_FUNCTION(Hostlink_SendBreak),
                          &Peripherals::hostTx,
                          PinId::PcTx,
                          71,
                          103,
                          8 * 52};

void PrintTo(const BreakPort& p, std::ostream* os) { *os << p.name; }

class SendBreak : public ::testing::TestWithParam<BreakPort> {};

TEST_P(SendBreak, EachModeSetsTheBitClockAndWaitsForWhatItShould) {
  const BreakPort& p = GetParam();
  struct Step {
    const char* what;
    std::uint8_t mode;
    unsigned bitsBefore;  // bit times to let pass before the call
    bool breakD1;         // D1 holds the break constant afterwards
    bool complete;        // the transmitter reports complete afterwards
  };
  const Step steps[] = {
      {"whole: sent, waited for, D1 back", kBreakWhole, 0, false, true},
      {"start: D1 for a break, the zero queued", kBreakStart, 0, true, false},
      {"not a mode: nothing changes", kNotAMode, 0, true, false},
      {"finish, waiting: the break has gone out", kBreakFinishWait, 0, false, true},
      {"start again", kBreakStart, 0, true, false},
      {"finish now, the break under way", kBreakFinishNow, 3, false, false},
  };
  FwRig rig;
  std::vector<SerialChar> chars;
  rig.board.line(p.line).listen([&](const SerialChar& c) { chars.push_back(c); });
  struct Seen {
    std::uint8_t d1 = 0;
    std::uint8_t status = 0;
  };
  std::vector<Seen> seen;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, CmdControl_Write)(0);  // Cmd_pin low: the module takes what comes
    p.start.in(rig.fw)();
    const auto sendBreak = p.sendBreak.in(rig.fw);
    TxPort& tx = (rig.board.peripherals().*p.tx)();
    for (const Step& s : steps) {
      TW_FW(rig, CyDelayCycles)(static_cast<uint32>(s.bitsBefore * p.bit));
      sendBreak(s.mode);
      seen.push_back({tx.periodD1(), tx.status()});
    }
    TW_FW(rig, CyDelay)(5);
  });
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    EXPECT_EQ(seen[i].d1, steps[i].breakD1 ? p.d1Break : p.d1Normal);
    EXPECT_EQ((seen[i].status & kTxComplete) != 0, steps[i].complete);
  }
  // One break per start; the one cut short by finish-now had already taken
  // its constants and goes out whole.
  ASSERT_EQ(chars.size(), 3U);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "break " << i);
    const SerialChar& c = chars[i];
    const tw::board::EdgeList edges{{c.start, false}, {c.start + kBreakLowBits * p.bit, true}};
    EXPECT_EQ(c.edges(), edges);
    EXPECT_EQ(c.end - c.start, (kBreakLowBits + 1) * p.bit);
    if (i > 0) {
      // Whole and finish-wait returned only once their break had gone out.
      EXPECT_GE(c.start, chars[i - 1].end);
    }
  }
}

// A break puts back the period it found, not the port's constant: with D1
// changed since the start, each finishing mode restores the changed value.
TEST_P(SendBreak, FinishingRestoresThePeriodFoundAtTheStart) {
  const BreakPort& p = GetParam();
  const std::uint8_t changed = static_cast<std::uint8_t>(p.d1Normal - 8);
  FwRig rig;
  std::vector<std::uint8_t> d1;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, CmdControl_Write)(0);
    p.start.in(rig.fw)();
    const auto sendBreak = p.sendBreak.in(rig.fw);
    TxPort& tx = (rig.board.peripherals().*p.tx)();
    tx.setPeriodD1(changed);
    for (const std::uint8_t mode :
         {kBreakWhole, kBreakStart, kBreakFinishWait, kBreakStart, kBreakFinishNow}) {
      sendBreak(mode);
      d1.push_back(tx.periodD1());
    }
    TW_FW(rig, CyDelay)(5);
  });
  EXPECT_EQ(d1, (std::vector<std::uint8_t>{changed, p.d1Break, changed, p.d1Break, changed}));
}

INSTANTIATE_TEST_SUITE_P(Ports, SendBreak, ::testing::Values(kRadioPort, kHostPort),
                         [](const ::testing::TestParamInfo<BreakPort>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
