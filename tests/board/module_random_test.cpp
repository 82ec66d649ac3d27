// The module's random faults and timing spreads: drawn from the seed, the
// same for the same seed, and keyed on what they strike so that one more
// poll or one more fault elsewhere leaves every other choice where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include "module_rig.h"

using namespace tw::board;
using tw::board::testing::kCharCycles;
using tw::board::testing::kChipBitCycles;
using tw::board::testing::ModuleRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads register 0x10. Unless it is refused or struck by a fault, the answer is three bytes: 0x06,
// the register, its value.
const Bytes kRead10{0xFF, 0x02, 0xFE, 0x10};
const Bytes kDeliver{0xFF, 0x03, 0xFE, 0x47, 0x30};
const Bytes kHello{0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x00};

// Writes of `n` different register/value pairs.
std::vector<Bytes> distinctWrites(int n) {
  // Registers run from 0x20 to 0x5F and the value goes up after each round of 64: i = 64 gives
  // register 0x20 with value 1, i = 199 gives 0x27 with 3. Both stay below 0x80 for the counts
  // used here, so no escape is needed and the length of 2 holds.
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({0xFF, 0x02, static_cast<std::uint8_t>(0x20 + i % 64), static_cast<std::uint8_t>(i / 64)});
  }
  return out;
}

// The two lists run in parallel, one entry for each answered frame in the order sent. Callers
// compare their size with the number of frames before they rely on an index.
struct Exchange {
  Bytes leads;                       // the first answer byte of each frame
  std::vector<Cycles> answerDelays;  // frame end to the answer's first character
};

// Sends each frame 400 ms after the one before (every answer is in by then)
// and records how each was answered.
Exchange exchange(const ModuleConfig& cfg, std::uint64_t seed, const std::vector<Bytes>& frames) {
  // A new rig for each call, so two calls share nothing but the configuration and seed passed in.
  ModuleRig rig(cfg, seed);
  std::vector<Cycles> ends;
  Cycles t = ms(1);
  for (const Bytes& f : frames) {
    ends.push_back(rig.send(f, t));
    t += ms(400);
  }
  rig.run(t);
  Exchange x;
  // One forward pass is enough because frame ends and characters are both in time order: `next`
  // moves past the rest of the previous answer to the first character at or after this frame's
  // end. That pairing needs each answer to start before the next frame ends.
  std::size_t next = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    while (next < rig.rxChars.size() && rig.rxChars[next].start < ends[i]) {
      ++next;
    }
    if (next < rig.rxChars.size()) {
      // `received` and `rxChars` hold the same characters in the same order, one decoded and one
      // with its timing, so a single index serves both.
      x.leads.push_back(rig.received[next].d.value);
      x.answerDelays.push_back(rig.rxChars[next].start - ends[i]);
    }
  }
  return x;
}

std::size_t countOf(const Bytes& b, std::uint8_t v) {
  return static_cast<std::size_t>(std::count(b.begin(), b.end(), v));
}

// Only the rate is set. The entry's defaults tie it to no single register and no later start, as
// the case with rate 1 shows by refusing all 200 writes.
ModuleConfig refusing(double rate) {
  ModuleConfig cfg;
  cfg.refusals.push_back({});
  cfg.refusals.back().picks = Picks::withRate(rate);
  return cfg;
}

}  // namespace

// At a rate of 0.3, 60 refusals in 200 are expected; 35 to 85 leaves almost four standard
// deviations either way. The bounds are there for a change of seed or generator, since one seed
// repeats its result exactly.
TEST(ModuleRandom, RefusalRateFollowsTheSeed) {
  const auto frames = distinctWrites(200);
  const struct {
    const char* name;
    double rate;
    std::size_t min;
    std::size_t max;
  } cases[] = {
      {"never", 0.0, 0, 0},
      {"always", 1.0, 200, 200},
      {"three in ten", 0.3, 35, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange one = exchange(refusing(c.rate), 1, frames);
    ASSERT_EQ(one.leads.size(), frames.size());
    const std::size_t nacks = countOf(one.leads, kNack);
    EXPECT_GE(nacks, c.min);
    EXPECT_LE(nacks, c.max);
    EXPECT_EQ(nacks + countOf(one.leads, kAck), frames.size());
    EXPECT_EQ(exchange(refusing(c.rate), 1, frames).leads, one.leads);
    // With a rate of 0 or 1 each seed gives the same answers, so only the case in between can show
    // that the seed matters.
    if (c.min != c.max) {
      EXPECT_NE(exchange(refusing(c.rate), 2, frames).leads, one.leads);
    }
  }
}

// Each acknowledged write misses one condition: the first 0x21, at 401 ms, comes before 500 ms,
// and the others name another register. Only the repeat of 0x21, at 1601 ms, meets both.
TEST(ModuleRandom, RateAppliesFromItsTimeAndToItsRegisterOnly) {
  ModuleConfig cfg = refusing(1.0);
  cfg.refusals[0].reg = 0x21;
  cfg.refusals[0].from = ms(500);
  // Writes of 0x20, 0x21, 0x22, 0x23 at 1, 401, 801 and 1201 ms, then 0x21
  // again.
  auto frames = distinctWrites(4);
  frames.push_back(frames[1]);
  EXPECT_EQ(exchange(cfg, 1, frames).leads, (Bytes{kAck, kAck, kAck, kAck, kNack}));
}

TEST(ModuleRandom, AnotherFaultOrMorePollsLeaveTheDrawsWhereTheyWere) {
  const auto writes = distinctWrites(100);
  const ModuleConfig base = [] {
    ModuleConfig c = refusing(0.3);
    c.answerDelay = TimeRange(ms(2), ms(250));
    return c;
  }();
  // Each poll put in front moves the writes by one place and by 400 ms. A draw that depended on a
  // frame's position or time would therefore change between the cases.
  const auto withPolls = [&writes](int polls) {
    std::vector<Bytes> f(static_cast<std::size_t>(polls), kRead10);
    f.insert(f.end(), writes.begin(), writes.end());
    return f;
  };
  // Keeps the last n entries, which are the writes, whatever number of polls came first. It needs
  // at least n entries, hence the size check before the call in the loop below.
  const auto tail = [](const Exchange& x, std::size_t n) {
    Exchange t;
    t.leads.assign(x.leads.end() - static_cast<std::ptrdiff_t>(n), x.leads.end());
    t.answerDelays.assign(x.answerDelays.end() - static_cast<std::ptrdiff_t>(n), x.answerDelays.end());
    return t;
  };
  const Exchange reference = tail(exchange(base, 5, withPolls(3)), writes.size());
  // Without a refusal in the reference, equal lists would say nothing about the refusal draws.
  ASSERT_GT(countOf(reference.leads, kNack), 0U);

  ModuleConfig moreFaults = base;
  // None of these faults names a register that the writes use: 0x7F is not addressed at all and
  // 0x10 only by the polls. Dropping one byte of a poll's answer still leaves a first byte to
  // record.
  moreFaults.answerBytes.push_back({.reg = 0x7F, .picks = Picks::withRate(0.5), .from = 0, .byte = 0x41});
  moreFaults.missingAnswerBytes.push_back({.reg = 0x10, .picks = Picks::withRate(0.5), .from = 0, .drop = 1});
  // Added behind the existing entry, so the one under test stays first in the list.
  moreFaults.refusals.insert(moreFaults.refusals.end(),
                             {.reg = 0x10, .picks = Picks::withRate(0.5), .from = 0});
  const struct {
    const char* what;
    ModuleConfig cfg;
    int polls;
  } cases[] = {
      {"the same again", base, 3},
      {"four polls more before the writes", base, 7},
      {"no poll before the writes", base, 0},
      {"faults that strike other frames, and a second refusal entry", moreFaults, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Exchange x = exchange(c.cfg, 5, withPolls(c.polls));
    ASSERT_GE(x.leads.size(), writes.size());
    const Exchange t = tail(x, writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(t.leads[i], reference.leads[i]) << i;
      EXPECT_EQ(t.answerDelays[i], reference.answerDelays[i]) << i;
    }
  }
}

TEST(ModuleRandom, RepeatsOfOneFrameDrawAfreshAndSoDoesEachRunOfThem) {
  // A refused write is repeated until it goes through: each repeat has its
  // own chance, and a later run of the same frame is not the first one
  // again.
  const Bytes write = distinctWrites(1)[0];
  // Twenty writes, one read, then the same twenty writes: the read at index 20 splits the repeats
  // into two runs. The slices below leave it out, taking 0 to 19 and 21 to 40.
  std::vector<Bytes> frames(20, write);
  frames.push_back(kRead10);
  frames.insert(frames.end(), 20, write);
  const Exchange x = exchange(refusing(0.5), 4, frames);
  ASSERT_EQ(x.leads.size(), 41U);
  const Bytes first(x.leads.begin(), x.leads.begin() + 20);
  const Bytes second(x.leads.begin() + 21, x.leads.end());
  // About ten of each are expected at a rate of 0.5. If the repeats shared one draw, one of the
  // two counts would be 0.
  EXPECT_GT(countOf(first, kNack), 2U);
  EXPECT_GT(countOf(first, kAck), 2U);
  EXPECT_NE(first, second);
}

TEST(ModuleRandom, AnswerDelaysSpreadOverTheirRangeAndKeepTheOrder) {
  ModuleConfig cfg;
  cfg.answerDelay = TimeRange(ms(2), ms(250));
  // The 400 ms between frames is longer than the largest delay, so no answer waits for an earlier
  // one and each measured delay is the drawn one.
  const Exchange x = exchange(cfg, 3, distinctWrites(100));
  ASSERT_EQ(x.answerDelays.size(), 100U);
  const auto [lo, hi] = std::minmax_element(x.answerDelays.begin(), x.answerDelays.end());
  EXPECT_GE(*lo, ms(2));
  // The bands below 30 ms and above 220 ms each cover a little over a tenth of the range, so a
  // hundred evenly spread draws all but surely reach both.
  EXPECT_LE(*hi, ms(250));
  // Spread across the range, not bunched.
  EXPECT_LT(*lo, ms(30));
  EXPECT_GT(*hi, ms(220));

  // Frames back to back: each answer after the one before, whatever was
  // drawn for it.
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    ModuleConfig regs = cfg;
    regs.registers = {{0x10, 0x01}, {0x11, 0x02}, {0x12, 0x03}};
    ModuleRig rig(regs, seed);
    Cycles t = 0;
    for (const std::uint8_t r : Bytes{0x10, 0x11, 0x12}) {
      t = rig.send({0xFF, 0x02, 0xFE, r}, t);
    }
    rig.run(ms(1000));
    EXPECT_EQ(rig.values(), (Bytes{0x06, 0x10, 0x01, 0x06, 0x11, 0x02, 0x06, 0x12, 0x03}));
  }
}

TEST(ModuleRandom, PacketDelayAndCmdPinReactionAreDrawnPerDelivery) {
  ModuleConfig cfg;
  cfg.packetDelay = TimeRange(ms(350), ms(600));
  cfg.cmdPinReaction = TimeRange(us(20), ms(2));
  for (int i = 0; i < 20; ++i) {
    cfg.packets.push_back({0, kHello});
  }
  ModuleRig rig(cfg, 9);
  std::vector<Cycles> writeEnds;
  std::vector<Cycles> cmdPinUps;
  // Plays the firmware's part for each delivery. Cmd_pin stays up until 5 ms after the packet,
  // past the longest reaction of 2 ms, so CmdResp has fallen before the pin drops again.
  rig.events.listen([&](const Event& e) {
    if (e.is<ev::Packet>()) {
      cmdPinUps.push_back(e.t + us(10));
      rig.cmdPinAt(e.t + us(10), true);
      rig.cmdPinAt(e.t + ms(5), false);
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The writes are a second apart: the longest delay of 600 ms, the packet and the handshake are
    // over before the next request, so packet i belongs to write i.
    writeEnds.push_back(rig.send(kDeliver, ms(1) + ms(1000) * static_cast<Cycles>(i)));
  }
  rig.run(ms(21000));
  const auto packets = rig.eventsOf<ev::Packet>();
  ASSERT_EQ(packets.size(), 20U);
  std::set<Cycles> delays;
  std::set<Cycles> reactions;
  // The packet's first character starts after its write's one-byte answer.
  for (std::size_t i = 0; i < 20; ++i) {
    // The event is stamped with the end of the packet's last character, so its first one started
    // seven character times earlier.
    const Cycles firstChar = packets[i].t - 7 * kCharCycles;
    const Cycles delay = firstChar - writeEnds[i];
    EXPECT_GE(delay, ms(350));
    EXPECT_LE(delay, ms(600));
    delays.insert(delay);
  }
  // Stopping one short of the end keeps `i + 1` inside the list; writing it as a sum also avoids
  // the wrap that `size() - 1` would have on an empty list.
  for (std::size_t i = 0; i + 1 < rig.respEdges.size(); ++i) {
    const auto [t, level] = rig.respEdges[i];
    if (!level) {
      continue;
    }
    // CmdResp also rises for the answer to each write. Only a rise at a packet's end has Cmd_pin
    // going up exactly 10 us later, so this lookup picks out the deliveries.
    const auto up = std::find(cmdPinUps.begin(), cmdPinUps.end(), t + us(10));
    if (up != cmdPinUps.end()) {
      const Cycles reaction = rig.respEdges[i + 1].first - *up;
      EXPECT_GE(reaction, us(20));
      EXPECT_LE(reaction, ms(2));
      reactions.insert(reaction);
    }
  }
  // A set keeps equal values once. A delay drawn once for the whole run would leave a single
  // entry, while more than 15 of 20 still allows a few chance repeats.
  EXPECT_GT(delays.size(), 15U);
  EXPECT_GT(reactions.size(), 15U);
}

// A positive error makes the module fast and its bit short: 1.5 % gives 2500 / 1.015, about 2463
// cycles, and -1.5 % gives about 2538. Equal ends fix the error; a real range is drawn from the
// seed.
TEST(ModuleRandom, BaudErrorIsFixedOrDrawnOncePerRun) {
  const auto bitOf = [](RateError e, std::uint64_t seed) {
    ModuleConfig cfg;
    cfg.baudError = e;
    ModuleRig rig(cfg, seed);
    rig.send(kRead10, 0);
    rig.run(ms(50));
    EXPECT_EQ(rig.values(), (Bytes{0x06, 0x10, 0x00}));
    // Every character of the run at the one rate.
    for (const SerialChar& c : rig.rxChars) {
      EXPECT_DOUBLE_EQ(c.uniformBit, rig.module.bitCycles());
    }
    return rig.module.bitCycles();
  };
  EXPECT_DOUBLE_EQ(bitOf({0.015, 0.015}, 1), 2500.0 / 1.015);
  EXPECT_DOUBLE_EQ(bitOf({-0.015, -0.015}, 1), 2500.0 / 0.985);
  EXPECT_DOUBLE_EQ(bitOf({}, 1), 2500.0);
  std::set<double> drawn;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const double bit = bitOf({-0.015, 0.015}, seed);
    EXPECT_GE(bit, 2500.0 / 1.015);
    EXPECT_LE(bit, 2500.0 / 0.985);
    EXPECT_DOUBLE_EQ(bitOf({-0.015, 0.015}, seed), bit);
    drawn.insert(bit);
  }
  EXPECT_EQ(drawn.size(), 8U);
}

// What counts is the gap between the two rates. A module 2 % fast is 1.84 % from the chip and one
// 1.5 % slow is 1.66 % from it, both readable; 3.5 % fast and 3 % slow leave gaps above 3 %.
TEST(ModuleRandom, BaudErrorMovesTheReceiversTolerance) {
  // The chip's rate is 0.16 % fast of nominal. A module 2 % fast of nominal
  // still reads it; 3.5 % fast it does not.
  const struct {
    double error;
    bool understood;
  } cases[] = {{0.0, true}, {0.02, true}, {-0.015, true}, {0.035, false}, {-0.03, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ModuleConfig cfg;
    cfg.baudError = {c.error, c.error};
    ModuleRig rig(cfg);
    rig.send(kRead10, 0, kChipBitCycles);
    rig.run(ms(50));
    EXPECT_EQ(rig.module.counters().frames, c.understood ? 1U : 0U);
    EXPECT_EQ(rig.eventsOf<ev::Violation>().empty(), c.understood);
  }
}

TEST(ModuleRandom, LineFaultRateSpoilsCharactersFromItsTime) {
  const struct {
    const char* name;
    double rate;
    LineFaultKind kind;
    std::size_t spoiltBefore;  // of the 3 answer characters before 200 ms
    std::size_t spoiltAfter;   // of those after
  } cases[] = {
      {"never", 0.0, LineFaultKind::Framing, 0, 0},
      {"every framing", 1.0, LineFaultKind::Framing, 0, 3},
      {"every noise", 1.0, LineFaultKind::Noise, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg;
    cfg.randomLineFaults.push_back({c.rate, ms(200), c.kind});
    ModuleRig rig(cfg);
    rig.send(kRead10, ms(1));
    rig.send(kRead10, ms(300));
    rig.run(ms(400));
    // A spoilt character is still recorded, so the total stays at two answers of three characters
    // whatever the fault does.
    ASSERT_EQ(rig.received.size(), 6U);
    std::size_t before = 0;
    std::size_t after = 0;
    for (const auto& r : rig.received) {
      // The two kinds show up differently, noise as a character not understood and framing as a
      // framing error, so both marks are checked.
      const bool spoilt = !r.d.understood || r.d.framingError;
      (r.end < ms(200) ? before : after) += spoilt ? 1 : 0;
    }
    EXPECT_EQ(before, c.spoiltBefore);
    EXPECT_EQ(after, c.spoiltAfter);
  }

  // Half the characters of a long stream of answers, the same ones for the
  // same seed.
  const auto spoilt = [](std::uint64_t seed) {
    ModuleConfig cfg;
    cfg.randomLineFaults.push_back({0.5, 0, LineFaultKind::Framing});
    ModuleRig rig(cfg, seed);
    for (int i = 0; i < 100; ++i) {
      rig.send(kRead10, ms(1) + ms(20) * static_cast<Cycles>(i));
    }
    rig.run(ms(2100));
    std::vector<bool> out;
    for (const auto& r : rig.received) {
      out.push_back(r.d.framingError);
    }
    return out;
  };
  const auto one = spoilt(1);
  const auto hits = std::count(one.begin(), one.end(), true);
  EXPECT_GT(hits, 100);
  EXPECT_LT(hits, 200);
  EXPECT_EQ(spoilt(1), one);
  EXPECT_NE(spoilt(2), one);
}

TEST(ModuleRandom, DeliveryFaultRates) {
  const struct {
    const char* name;
    // Adds the case's fault to an otherwise default configuration; the packets are filled in after
    // it has run.
    std::function<void(ModuleConfig&)> set;
    std::size_t length;  // of every delivery
  } cases[] = {
      {"extra always",
       [](ModuleConfig& c) {
         c.extraPacketBytes.push_back({.picks = Picks::withRate(1.0), .from = 0, .bytes = {1}});
       },
       8},
      {"missing always",
       [](ModuleConfig& c) {
         c.missingPacketBytes.push_back({.picks = Picks::withRate(1.0), .from = 0, .drop = 2});
       },
       5},
      {"missing never",
       [](ModuleConfig& c) {
         c.missingPacketBytes.push_back({.picks = Picks::withRate(0.0), .from = 0, .drop = 2});
       },
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg;
    c.set(cfg);
    cfg.packets = {{0, kHello}, {0, kHello}, {0, kHello}};
    ModuleRig rig(cfg);
    // The handshake is finished for spoilt deliveries too, so that the next request finds the
    // module ready.
    rig.events.listen([&rig](const Event& e) {
      if (e.is<ev::Packet>()) {
        rig.cmdPinAt(e.t + us(10), true);
        rig.cmdPinAt(e.t + ms(1), false);
      }
    });
    for (int i = 0; i < 3; ++i) {
      rig.send(kDeliver, ms(1) + ms(600) * static_cast<Cycles>(i));
    }
    rig.run(ms(2000));
    const auto packets = rig.eventsOf<ev::Packet>();
    ASSERT_EQ(packets.size(), 3U);
    for (const auto& p : packets) {
      // The event reports the bytes that went out, not the packet as scheduled: 7 + 1 = 8 with the
      // extra byte, 7 - 2 = 5 with two dropped.
      EXPECT_EQ(p.bytes.size(), c.length);
    }
  }
}

// Each case spoils one setting of a default configuration, so the throw can be put down to that
// setting. The checks run while the rig is built, before any frame or draw.
TEST(ModuleRandom, SettingsThatCannotWorkAreRejected) {
  const struct {
    const char* name;
    std::function<void(ModuleConfig&)> set;
  } cases[] = {
      {"rate above 1",
       [](ModuleConfig& c) { c.refusals.push_back({.reg = -1, .picks = Picks::withRate(1.5), .from = 0}); }},
      {"negative rate",
       [](ModuleConfig& c) {
         c.missingPacketBytes.push_back({.picks = Picks::withRate(-0.1), .from = 0, .drop = 1});
       }},
      {"line fault rate above 1",
       [](ModuleConfig& c) {
         c.randomLineFaults.push_back({2.0, 0, LineFaultKind::Noise});
       }},
      {"range upside down", [](ModuleConfig& c) { c.answerDelay = TimeRange(ms(5), ms(2)); }},
      {"baud error upside down",
       [](ModuleConfig& c) {
         // The lower end comes first, so this range is as upside down as the 5 to 2 ms one above.
         c.baudError = {0.01, -0.01};
       }},
      {"baud error of half the rate",
       [](ModuleConfig& c) {
         c.baudError = {-0.5, 0.0};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleConfig cfg;
    c.set(cfg);
    EXPECT_THROW(ModuleRig{cfg}, std::invalid_argument);
  }
}
