/*
 * Fills RunStats by hand, states expectations about them and checks the verdicts and texts that
 * come back, with no simulation run. evaluate judges one expectation against the stats;
 * evaluateAll judges a list and adds implicit checks for halts, violations and stray accesses that
 * the list says nothing about. A result holds its verdict with the wanted and the found value as
 * text. Several of those texts are compared word for word, so a change of wording needs a change
 * here too.
 */
#include <gtest/gtest.h>

#include "tw/sim/expectations.h"

namespace tw::sim {
namespace {

using board::ms;

// An absent bound leaves that side open, and a bound itself still counts as inside: 5 packets meet
// a range of exactly 5 to 5, and 40 frames meet one that has only the upper bound 40.
Expectation counting(ExpectKind kind, const char* key, std::optional<std::uint64_t> lo,
                     std::optional<std::uint64_t> hi) {
  Expectation e;
  e.kind = kind;
  e.key = key;
  e.count = {lo, hi};
  return e;
}

// The rule decides which deliveries owe a pulse: under Packets a near-miss owes one like a
// greeting does, under Greetings it must give none.
Expectation pulsesPer(PulseRule rule) {
  Expectation e;
  e.kind = ExpectKind::LedPulses;
  e.key = "led_pulses";
  e.pulses = rule;
  return e;
}

// settled is false for a delivery that the end of the run cut short. The time is the same for all,
// as the cases differ only in the other fields.
Delivery delivery(bool greeting, unsigned pulses, bool settled = true) {
  return Delivery{ms(100), greeting, pulses, settled};
}

TEST(Expectations, CountsAgainstNumbersAndRanges) {
  RunStats s;
  s.packets = 5;
  s.frames = 40;
  const struct {
    Expectation e;
    bool ok;
  } cases[] = {
      {counting(ExpectKind::Packets, "packets", 5, 5), true},
      {counting(ExpectKind::Packets, "packets", 4, 4), false},
      {counting(ExpectKind::Packets, "packets", 3, std::nullopt), true},
      {counting(ExpectKind::Packets, "packets", 6, std::nullopt), false},
      {counting(ExpectKind::Frames, "frames", std::nullopt, 40), true},
      {counting(ExpectKind::Frames, "frames", std::nullopt, 39), false},
      {counting(ExpectKind::Frames, "frames", 30, 50), true},
  };
  for (const auto& c : cases) {
    const ExpectResult r = evaluate(c.e, s);
    EXPECT_EQ(r.ok, c.ok) << r.name << ": expected " << r.wanted << ", got " << r.got;
  }
  // Equal bounds are written as one number, so wanted reads 4 and not a range.
  const ExpectResult miss = evaluate(counting(ExpectKind::Packets, "packets", 4, 4), s);
  EXPECT_EQ(miss.name, "packets");
  EXPECT_EQ(miss.wanted, "4");
  EXPECT_EQ(miss.got, "5");
}

TEST(Expectations, PulsesPerDeliveryAllowOnlyTheLastCycleCutShort) {
  // pulses is the total of the run and stray the part that belongs to no delivery, so each row's
  // total is the sum over its deliveries plus stray. In the row with a pulse of its own that is 1
  // + 1 = 2, and it fails although the delivery has its one pulse.
  const struct {
    const char* what;
    std::vector<Delivery> deliveries;
    std::uint64_t pulses;
    std::uint64_t stray;
    PulseRule rule;
    bool ok;
  } cases[] = {
      {"one each", {delivery(true, 1), delivery(true, 1)}, 2, 0, PulseRule::Packets, true},
      {"one missing", {delivery(true, 1), delivery(true, 0)}, 1, 0, PulseRule::Packets, false},
      {"one doubled", {delivery(true, 2), delivery(true, 1)}, 3, 0, PulseRule::Packets, false},
      {"last cut short before its pulse",
       {delivery(true, 1), delivery(true, 0, false)},
       1,
       0,
       PulseRule::Packets,
       true},
      {"last cut short after its pulse",
       {delivery(true, 1), delivery(true, 1, false)},
       2,
       0,
       PulseRule::Packets,
       true},
      {"a pulse of its own", {delivery(true, 1)}, 2, 1, PulseRule::Packets, false},
      {"near-miss gives none", {delivery(true, 1), delivery(false, 0)}, 1, 0, PulseRule::Greetings, true},
      {"near-miss lights up", {delivery(true, 1), delivery(false, 1)}, 2, 0, PulseRule::Greetings, false},
      {"near-miss under packets", {delivery(true, 1), delivery(false, 0)}, 1, 0, PulseRule::Packets, false},
  };
  for (const auto& c : cases) {
    RunStats s;
    s.deliveries = c.deliveries;
    s.packets = c.deliveries.size();
    s.ledPulses = c.pulses;
    s.strayPulses = c.stray;
    const ExpectResult r = evaluate(pulsesPer(c.rule), s);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": got " << r.got;
  }
}

// The order of the checks matters: by and s change as the test goes on, so a check moved up or
// down may meet another deadline or a configNotCarriedOut that is already filled.
TEST(Expectations, ConfiguredByHaltsHostBytesAndPulseLengths) {
  RunStats s;
  s.configuredAt = ms(2400);
  s.configWritesDone = 8;
  s.hostBytes = {0x06, 0x5D, 0x05};
  s.pulseLengths = {ms(50), ms(50) + 30};
  s.halts.push_back(board::HaltRecord{board::HaltKind::Hang, ms(9000), "polling", 0});

  Expectation by;
  by.kind = ExpectKind::ConfiguredBy;
  by.key = "configured_by";
  by.time = ms(2500);
  EXPECT_TRUE(evaluate(by, s).ok);
  by.time = ms(2300);
  // Configuration at 2.4 s is past the deadline of 2.3 s. Both texts give their time in seconds
  // with six decimals.
  const ExpectResult late = evaluate(by, s);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.wanted, "by 2.300000 s");
  EXPECT_EQ(late.got, "configured at 2.400000 s");
  by.time.reset();  // never
  // An expectation without a time wants the configuration not to complete at all; here it did at
  // 2.4 s, so it fails.
  EXPECT_FALSE(evaluate(by, s).ok);
  // It keeps to the firmware's acknowledgements and says what the module
  // did not carry out.
  s.configNotCarriedOut = {0x6E};
  by.time = ms(2500);
  const ExpectResult covered = evaluate(by, s);
  EXPECT_TRUE(covered.ok);
  EXPECT_EQ(
      covered.got,
      "configured at 2.400000 s as the firmware sees it; the module did not carry out the write of 0x6E");

  Expectation host;
  host.kind = ExpectKind::HostBytes;
  host.key = "host_bytes";
  host.bytes = {0x06, 0x5D, 0x05};
  EXPECT_TRUE(evaluate(host, s).ok);
  // The bytes must match as a whole: the first two of three are a miss, and got lists all that
  // came.
  host.bytes = {0x06, 0x5D};
  const ExpectResult hostMiss = evaluate(host, s);
  EXPECT_FALSE(hostMiss.ok);
  EXPECT_EQ(hostMiss.got, "[0x06, 0x5D, 0x05]");

  Expectation hostCount;
  hostCount.kind = ExpectKind::HostByteCount;
  hostCount.key = "host_byte_count";
  hostCount.count = {3, 3};
  EXPECT_TRUE(evaluate(hostCount, s).ok);
  hostCount.count = {4, std::nullopt};
  EXPECT_FALSE(evaluate(hostCount, s).ok);

  Expectation noHalt;
  noHalt.kind = ExpectKind::NoHalt;
  noHalt.key = "no_halt";
  const ExpectResult halted = evaluate(noHalt, s);
  EXPECT_FALSE(halted.ok);
  EXPECT_NE(halted.got.find("hang at 9.000000 s: polling"), std::string::npos) << halted.got;

  Expectation halt;
  halt.kind = ExpectKind::Halt;
  halt.key = "halt";
  // The one halt on record is a hang, so Hang and Any accept it and the two other kinds do not.
  for (const auto& [kind, ok] :
       {std::pair{HaltExpect::Hang, true}, std::pair{HaltExpect::Any, true},
        std::pair{HaltExpect::Fault, false}, std::pair{HaltExpect::Breakpoint, false}}) {
    halt.halt = kind;
    EXPECT_EQ(evaluate(halt, s).ok, ok) << static_cast<int>(kind);
  }

  Expectation length;
  length.kind = ExpectKind::LedPulseLength;
  length.key = "led_pulse_length";
  length.minLength = ms(50);
  length.maxLength = ms(51);
  EXPECT_TRUE(evaluate(length, s).ok);
  // Every pulse has to fit, not just one: the first, at 50 ms, meets the minimum exactly, but the
  // second is longer than the new maximum by 30.
  length.maxLength = ms(50);
  EXPECT_FALSE(evaluate(length, s).ok);
  // Without pulses no length is out of range, yet this must fail, or an LED that stayed dark would
  // pass.
  EXPECT_FALSE(evaluate(length, RunStats{}).ok);  // no pulse at all
}

// A halt, a violation or a stray access fails the run unless the scenario
// states an expectation about it; nothing else is checked unasked.
TEST(Expectations, HaltsViolationsAndStrayAccessesAreAlwaysChecked) {
  RunStats halted;
  halted.halts.push_back(board::HaltRecord{board::HaltKind::Hang, ms(500), "start-up failure loop", 3});
  RunStats breached;
  breached.violations.push_back({ms(40), "frame started while CmdResp was high"});
  RunStats strayed;
  // One record stands for repeats at the same place: three accesses, the first at 40 ms and the
  // last at 41 ms.
  strayed.strays.push_back(board::StrayRecord{
      ms(40), board::ev::StrayAccess{"digital blocks", 0x40010080U, 8, true, 0x12, {}}, 3, ms(41)});
  // Leaves the fields that only some kinds use at their defaults; the lines below fill in what
  // each one needs.
  const auto stated = [](ExpectKind kind, const char* key) {
    Expectation e;
    e.kind = kind;
    e.key = key;
    return e;
  };
  Expectation anyHalt = stated(ExpectKind::Halt, "halt");
  anyHalt.halt = HaltExpect::Any;
  Expectation someViolations = stated(ExpectKind::Violations, "violations");
  someViolations.count.min = 1;
  Expectation oneStray = stated(ExpectKind::StrayAccesses, "stray_accesses");
  // The count is of places, not of accesses: strayed holds one record of three accesses and still
  // meets a count of exactly 1.
  oneStray.count.min = oneStray.count.max = 1;

  // Stating an expectation replaces the implicit check on the same subject even if the stated one
  // fails: with violations expected and none seen, violations fails and no_violation is not
  // listed. It lifts that one check alone, so a stray access still fails a run that states only
  // violations.
  const struct {
    const char* what;
    RunStats stats;
    std::vector<Expectation> expect;
    std::vector<std::string> failed;    // names of the results that fail
    std::vector<std::string> implicit;  // names of the implicit results
  } cases[] = {
      {"clean run, nothing stated", RunStats{}, {}, {}, {"no_halt", "no_violation"}},
      {"halt, nothing stated", halted, {}, {"no_halt"}, {"no_halt", "no_violation"}},
      {"halt expected", halted, {anyHalt}, {}, {"no_violation"}},
      {"halt where no_halt is stated",
       halted,
       {stated(ExpectKind::NoHalt, "no_halt")},
       {"no_halt"},
       {"no_violation"}},
      {"violation, nothing stated", breached, {}, {"no_violation"}, {"no_halt", "no_violation"}},
      {"violations expected", breached, {someViolations}, {}, {"no_halt"}},
      {"violations expected, none came", RunStats{}, {someViolations}, {"violations"}, {"no_halt"}},
      // The stray check is listed when it fails, so a clean run's results
      // stay as they were.
      {"stray access, nothing stated",
       strayed,
       {},
       {"no_stray_access"},
       {"no_halt", "no_violation", "no_stray_access"}},
      {"stray access, violations stated",
       strayed,
       {someViolations},
       {"violations", "no_stray_access"},
       {"no_halt", "no_stray_access"}},
      {"stray accesses expected", strayed, {oneStray}, {}, {"no_halt", "no_violation"}},
      {"stray accesses expected, none came",
       RunStats{},
       {oneStray},
       {"stray_accesses"},
       {"no_halt", "no_violation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> failed;
    std::vector<std::string> implicit;
    // The names are gathered in the order evaluateAll returns them and compared as vectors, so the
    // order is tested too: in the case with both, the stated violations comes before the implicit
    // no_stray_access.
    for (const ExpectResult& r : evaluateAll(c.expect, c.stats)) {
      if (!r.ok) {
        failed.push_back(r.name);
      }
      if (r.implicit) {
        implicit.push_back(r.name);
      }
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(implicit, c.implicit);
  }
  // back() finds the failing check because no_violation comes last when nothing is stated and no
  // access strayed. A new implicit result listed after it would break this lookup.
  const std::vector<ExpectResult> r = evaluateAll({}, breached);
  EXPECT_NE(r.back().got.find("1 violation, the first at 0.040000 s: frame started while CmdResp"),
            std::string::npos)
      << r.back().got;
  // Here the failing no_stray_access is added after the two other checks, so it is the last one.
  const std::vector<ExpectResult> s = evaluateAll({}, strayed);
  EXPECT_EQ(
      s.back().got,
      "1 place with stray accesses, the first at 0.040000 s: write of 0x12 (8 bits) to 0x40010080 in digital "
      "blocks: no register there  (3 times, the last at 0.041000 s)");
  const ExpectResult counted = evaluate(oneStray, strayed);
  // rfind with position 0 can match only at the start, so this fixes how the text begins and
  // leaves the rest open.
  EXPECT_EQ(counted.got.rfind("1 (the first at 0.040000 s: write of 0x12", 0), 0U) << counted.got;
}

TEST(Expectations, ModuleRegistersAreCheckedOneByOne) {
  RunStats s;
  // A register that is not set here reads as 0x00, which the last case relies on: it wants 0x01 in
  // 0x59 and gets 0x00.
  s.moduleRegisters.at(0x6E) = 0x55;
  s.moduleRegisters.at(0xD3) = 0x04;
  Expectation regs;
  regs.kind = ExpectKind::ModuleRegisters;
  regs.key = "module_registers";
  // One wrong register fails the whole expectation, be it first or last in the list. Both texts
  // name only the registers asked for, in the order asked, so the last case does not mention 0x6E
  // although it holds 0x55.
  const struct {
    const char* what;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> wanted;
    bool ok;
    const char* wantedText;
    const char* gotText;
  } cases[] = {
      {"all as wanted",
       {{0x6E, 0x55}, {0xD3, 0x04}},
       true,
       "0x6E = 0x55, 0xD3 = 0x04",
       "0x6E = 0x55, 0xD3 = 0x04"},
      {"the first off",
       {{0x6E, 0x00}, {0xD3, 0x04}},
       false,
       "0x6E = 0x00, 0xD3 = 0x04",
       "0x6E = 0x55, 0xD3 = 0x04"},
      {"the last off",
       {{0xD3, 0x04}, {0x59, 0x01}},
       false,
       "0xD3 = 0x04, 0x59 = 0x01",
       "0xD3 = 0x04, 0x59 = 0x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    regs.registers = c.wanted;
    const ExpectResult r = evaluate(regs, s);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.wanted, c.wantedText);
    EXPECT_EQ(r.got, c.gotText);
    // The loop below runs over the wanted list and indexes the result with it, so a shorter result
    // has to stop the test here.
    ASSERT_EQ(r.registers.size(), c.wanted.size());
    for (std::size_t i = 0; i < c.wanted.size(); ++i) {
      // Each check holds the register, the wanted value and the found value, and the found value
      // is filled in for a match as well as for a miss.
      EXPECT_EQ(r.registers[i], (RegisterCheck{c.wanted[i].first, c.wanted[i].second,
                                               s.moduleRegisters.at(c.wanted[i].first)}));
    }
  }
}

}  // namespace
}  // namespace tw::sim
