// What the module holds its peer to: frames only once CmdResp has fallen,
// nothing while Cmd_pin is high, characters at its bit rate. Each breach is
// a violation event with the bytes involved; the module carries on as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "module_rig.h"

using namespace tw::board;
using tw::board::testing::kCharCycles;
using tw::board::testing::kChipBitCycles;
using tw::board::testing::ModuleRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each case plays frames, single characters and Cmd_pin changes into a ModuleRig, runs it for a
// second and compares the violation events with the breaches expected, in order. A breach does not
// stop the module, so the cases also check how many frames it took. The timing cases hang on one
// moment, the fall of CmdResp after an answer, which is worked out beforehand and then approached
// from both sides. In the frames here the second byte is the number of bytes after it.
const Bytes kReadStatus{0xFF, 0x03, 0xFE, 0xFE, 0x46};
const Bytes kRead10{0xFF, 0x02, 0xFE, 0x10};
const Bytes kWrite10{0xFF, 0x02, 0x10, 0x01};
const Bytes kDeliver{0xFF, 0x03, 0xFE, 0x47, 0x30};
const Bytes kHello{0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00};

struct Breach {
  const char* text;  // part of the violation's text
  Bytes bytes;
};

struct ContractCase {
  const char* name;
  ModuleConfig cfg;
  std::function<void(ModuleRig&)> play;
  std::vector<Breach> breaches;
  std::uint64_t frames;  // taken all the same
};

// The answer of a write sent from 0 falls at the end of its one byte.
Cycles writeAnswerEnd(const ModuleConfig& cfg) {
  // A throwaway rig with the same settings supplies the frame's end, so the length of a frame is
  // not computed a second time here. The sum uses the shortest answer delay, so it is exact only
  // where the delay has a single value, as with the 5 ms below.
  ModuleRig probe(cfg);
  const Cycles end = probe.send(kWrite10, 0);
  return end + cfg.answerDelay.min + kCharCycles;
}

}  // namespace

TEST(ModuleContract, EveryBreachIsAViolationWithItsBytes) {
  // Five milliseconds are several characters long, which leaves room to start a second frame while
  // CmdResp is still high.
  ModuleConfig slow;
  slow.answerDelay = ms(5);
  const Cycles fall = writeAnswerEnd(slow);
  ModuleConfig withPacket;
  withPacket.packets.push_back({0, kHello});
  ModuleConfig fastModule;
  // Both ends of the range are the same, so the module's rate is exactly 3 % fast and the text can
  // be compared to the last digit.
  fastModule.baudError = {0.03, 0.03};

  const auto noise = [](Cycles start) {
    // A bit of the chip is about 2496 cycles, so the first data bit runs from about 2496 to 4992
    // after the start with its centre near 3744. The dip from 3600 to 3900 covers that centre. It
    // goes in after the start bit's fall and the rise into the data bit, which keeps the edges in
    // time order.
    SerialChar c = SerialChar::uniform(start, kChipBitCycles, 0x5D, 8, 1);
    // 0x5D: the first data bit is 1; a dip across its centre.
    c.edges().insert(c.edges().begin() + 2, {start + 3600, false});
    c.edges().insert(c.edges().begin() + 3, {start + 3900, true});
    return c;
  };

  // The rates in the texts follow from 24 MHz, where 9600 baud is 2500 cycles a bit. Bits of 2500
  // / 1.03 give 9888 baud and bits of 2500 / 0.97 give 9312. A module at 9888 against a chip at
  // 9615 is 9888 / 9615, or 2.84 % fast.
  const ContractCase cases[] = {
      {"the rules kept: each frame after CmdResp fell, Cmd_pin low",
       slow,
       [fall](ModuleRig& rig) {
         rig.send(kWrite10, 0);
         // One cycle after the fall is already allowed; the case that uses fall - 1 shows the
         // other side of the limit.
         rig.send(kRead10, fall + 1);
       },
       {},
       2},
      {"a frame straight after the one before, its answer not yet out",
       slow,
       [](ModuleRig& rig) { rig.send(kRead10, rig.send(kWrite10, 0)); },
       {{"frame FF 02 FE 10 started while CmdResp was high (before the answer to the previous frame was out)",
         kRead10}},
       2},
      {"a frame whose first byte began just before CmdResp fell",
       slow,
       [fall](ModuleRig& rig) {
         rig.send(kWrite10, 0);
         rig.send(kRead10, fall - 1);
       },
       {{"started while CmdResp was high (before CmdResp fell)", kRead10}},
       2},
      {"a frame while a delivered packet waits for Cmd_pin",
       withPacket,
       [](ModuleRig& rig) {
         rig.send(kDeliver, 0);
         // The packet is in about 400 ms after the write; Cmd_pin stays low.
         rig.send(kReadStatus, ms(500));
       },
       {{"started while CmdResp was high (while a delivered packet waited for Cmd_pin)", kReadStatus}},
       2},
      {"a frame cut short by Cmd_pin, begun while CmdResp was high",
       slow,
       [](ModuleRig& rig) {
         // Only two bytes of the second frame are sent before Cmd_pin rises and ends it. The
         // breach carries just those two, and the frame count stays at 1 for the complete write.
         const Cycles t = rig.send({0xFF, 0x02}, rig.send(kWrite10, 0));
         rig.cmdPinAt(t + 10, true);
       },
       {{"frame FF 02 started while CmdResp was high", {0xFF, 0x02}}},
       1},
      {"bytes while Cmd_pin is high, one breach each",
       {},
       [](ModuleRig& rig) {
         rig.cmdPinAt(0, true);
         rig.send({0xFF, 0x02, 0x10}, 100);
       },
       {{"byte 0xFF sent while Cmd_pin was high", {0xFF}},
        {"byte 0x02 sent while Cmd_pin was high", {0x02}},
        {"byte 0x10 sent while Cmd_pin was high", {0x10}}},
       0},
      {"a character with its stop bit low",
       {},
       [](ModuleRig& rig) { rig.sendChar(SerialChar::uniform(100, kChipBitCycles, 0x5D, 9, 0)); },
       {{"framing error, stop bit low", {0x5D}}},
       0},
      {"a character 3 % fast",
       {},
       [](ModuleRig& rig) { rig.sendChar(SerialChar::uniform(100, 2500.0 / 1.03, 0x00, 8, 1)); },
       {{"character not understood: the chip's transmitter is off: 9888 baud for a nominal 9600 baud "
         "(3.00 % fast), 3.00 % fast against the module's receiver at 9600 baud (the nominal)",
         {0x00}}},
       0},
      {"a character 3 % slow",
       {},
       [](ModuleRig& rig) { rig.sendChar(SerialChar::uniform(100, 2500.0 / 0.97, 0x00, 8, 1)); },
       {{"the chip's transmitter is off: 9312 baud for a nominal 9600 baud (3.00 % slow)", {0x00}}},
       0},
      // The mismatch is taken against the module's actual rate, and the
      // chip's transmitter at its own rate is not the side blamed.
      {"the module 3 % fast, the chip at its rate",
       fastModule,
       [](ModuleRig& rig) { rig.sendChar(SerialChar::uniform(100, kChipBitCycles, 0x00, 8, 1)); },
       {{"character not understood: the module's receiver is off: 9888 baud for a nominal 9600 baud "
         "(3.00 % fast), 2.84 % fast against the chip's transmitter at 9615 baud (0.16 % fast)",
         {0x00}}},
       0},
      {"a disturbed character",
       {},
       [noise](ModuleRig& rig) { rig.sendChar(noise(100)); },
       {{"not understood (its bits' samples disagree)", {0x5D}}},
       0},
      {"a character 1 % slow is within tolerance",
       {},
       [](ModuleRig& rig) { rig.send(kReadStatus, 100, 2500.0 / 0.99); },
       {},
       1},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.cfg);
    c.play(rig);
    rig.run(ms(1000));
    const auto got = rig.eventsOf<ev::Violation>();
    // This has to stop the case on a mismatch, because the loop below indexes both lists with the
    // same number.
    ASSERT_EQ(got.size(), c.breaches.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NE(got[i].what.find(c.breaches[i].text), std::string::npos) << got[i].what;
      // rfind with position 0 matches only at the very start of the text, so this checks the
      // prefix.
      EXPECT_EQ(got[i].what.rfind("Tx_1: ", 0), 0U) << got[i].what;
      EXPECT_EQ(got[i].bytes, c.breaches[i].bytes) << got[i].what;
    }
    EXPECT_EQ(rig.module.counters().violations, c.breaches.size());
    EXPECT_EQ(rig.module.counters().frames, c.frames);
  }
}

TEST(ModuleContract, ViolationComesWhenTheBreachIsSeen) {
  // A frame's breach is reported once the frame ends, after its frame event;
  // a byte's as it arrives.
  ModuleConfig cfg;
  cfg.answerDelay = ms(5);
  ModuleRig rig(cfg);
  const Cycles firstEnd = rig.send(kWrite10, 0);
  // The second frame begins the moment the first ends, 5 ms and more before CmdResp can fall, so
  // it is certain to be a breach.
  const Cycles secondEnd = rig.send(kRead10, firstEnd);
  rig.run(ms(50));
  std::vector<std::string_view> order;
  for (const Event& e : rig.log) {
    order.push_back(eventTypeName(e.body));
  }
  // The search runs backwards to find the last frame event. One step back in a reversed walk is
  // one step later in time, so frame - 1 is the event logged right after it.
  const auto frame = std::find(order.rbegin(), order.rend(), "frame");
  ASSERT_NE(frame, order.rend());
  EXPECT_EQ(*(frame - 1), "violation");
  const auto v = rig.eventsOf<ev::Violation>();
  ASSERT_EQ(v.size(), 1U);
  EXPECT_EQ(v[0].t, secondEnd);
}

TEST(ModuleContract, LineErrorsStayAsTheyWereBesideTheViolation) {
  ModuleRig rig;
  // Nine data bits and no stop bit keep the line low where the stop bit belongs, since the ninth
  // bit of 0x5D is 0.
  rig.sendChar(SerialChar::uniform(100, kChipBitCycles, 0x5D, 9, 0));
  rig.run(ms(10));
  const auto errors = rig.eventsOf<ev::LineError>();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].text, "Tx_1: framing error, stop bit low (read as 0x5D)");
  EXPECT_EQ(rig.module.counters().lineErrors, 1U);
  EXPECT_EQ(rig.eventsOf<ev::Violation>().size(), 1U);
}
