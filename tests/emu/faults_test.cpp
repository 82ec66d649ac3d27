// Breakpoints, undefined instructions and accesses outside the memory map.
#include <gtest/gtest.h>

#include <ostream>

#include "emu_rig.h"

namespace emu_test {
namespace {

// With the default board configuration a breakpoint ends the run, so there is one record and the
// store of 7 to "after" is not reached.
TEST(EmuFaults, BreakpointHaltsTheRunWithItsReason) {
  Rig rig("breakpoint");
  const RunResult res = rig.run();
  EXPECT_EQ(res.reason, StopReason::Halt);
  ASSERT_EQ(res.halts.size(), 1U);
  EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint);
  EXPECT_EQ(res.halts[0].code, 42U);
  EXPECT_NE(res.halts[0].what.find("breakpoint #1"), std::string::npos) << res.halts[0].what;
  EXPECT_NE(rig.word("after"), 7U);  // nothing after the breakpoint ran
}

// With resumeBreakpoints set, the breakpoint is still recorded but the program goes on, stores 7
// and parks in a loop on itself. That loop then ends the run through the hang limit, giving the
// second record.
TEST(EmuFaults, ResumedBreakpointCarriesOnToTheNextInstruction) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    BoardConfig config;
    config.resumeBreakpoints = true;
    config.hangAfter = ms(5);
    Rig rig("breakpoint", EmuOptions{.skip = skip}, config);
    const RunResult res = rig.run();
    ASSERT_EQ(res.halts.size(), 2U);
    EXPECT_EQ(res.halts[0].kind, HaltKind::Breakpoint);
    EXPECT_EQ(res.halts[0].code, 42U);
    EXPECT_EQ(rig.word("after"), 7U);
    // `b .` never leaves; once nothing has changed for the hang limit, it is
    // reported by where it loops.
    EXPECT_EQ(res.halts[1].kind, HaltKind::Hang);
    EXPECT_EQ(res.halts[1].what, "endless loop: parked");
    EXPECT_EQ(res.halts[1].code, rig.addr("parked"));
    EXPECT_GE(res.halts[1].t, ms(5));
    // The limit counts from the last change, so the record comes a little after 5 ms; 20 cycles
    // leave room for the few instructions before the loop.
    EXPECT_LT(res.halts[1].t, ms(5) + 20);
  }
}

struct FaultCase {
  // Put in probe register 0 before the run, where it picks the fault the program makes.
  std::uint32_t selector;
  // Looked for as a part of the record's text, and printed by gtest as the parameter's value.
  const char* cause;
  std::uint32_t addr;  // 0: the address of symbol udf_here
  friend std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.cause; }
};

class EmuFaultCases : public ::testing::TestWithParam<FaultCase> {};

// Each fault must leave two records: the fault itself, then the hang in the handler it led to.
// Both have to come out the same with fast-forward and without.
TEST_P(EmuFaultCases, FaultRecordThenHangInTheDefaultHandler) {
  const FaultCase& c = GetParam();
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Rig rig("faults", EmuOptions{.skip = skip});
    rig.probe.set(0, c.selector);
    // The undefined instruction's address depends on how the program was linked, so it is looked
    // up by symbol; the other cases name the address accessed.
    const std::uint32_t addr = c.addr != 0 ? c.addr : rig.addr("udf_here");
    const RunResult res = rig.run();
    EXPECT_EQ(res.reason, StopReason::Halt);
    ASSERT_EQ(res.halts.size(), 2U);
    EXPECT_EQ(res.halts[0].kind, HaltKind::Fault);
    EXPECT_EQ(res.halts[0].code, addr);
    EXPECT_NE(res.halts[0].what.find(c.cause), std::string::npos) << res.halts[0].what;

    // The image's own hard fault vector ran and never left.
    EXPECT_EQ(res.halts[1].kind, HaltKind::Hang);
    // Here the hang carries the address of the fault that led to it, not that of the loop, unlike
    // the parked loop above, which no fault preceded.
    EXPECT_EQ(res.halts[1].code, addr);
    EXPECT_NE(res.halts[1].what.find("endless loop: IntDefaultHandler"), std::string::npos)
        << res.halts[1].what;
    EXPECT_NE(res.halts[1].what.find(c.cause), std::string::npos) << res.halts[1].what;
    // One exception is still active because the handler never returned.
    EXPECT_EQ(rig.board.nvic().depth(), 1U);
    EXPECT_EQ(rig.board.nvic().runningPriority(), -1);  // the hard fault is active
    // The endless loop in the handler is reported almost at once, not after a wait of milliseconds
    // as with the parked loop.
    EXPECT_LT(res.endTime, us(10));
  }
}

// Selectors 2 and 9 use the same address, once for a read and once for an instruction fetch, so
// the cause must come from the kind of access and not from the address alone.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EmuFaultCases,
    ::testing::Values(FaultCase{1, "undefined instruction", 0},
                      FaultCase{2, "read outside the memory map", 0x60000000U},
                      FaultCase{3, "write outside the memory map", 0x60000008U},
                      FaultCase{4, "instruction fetch outside the memory map", 0x70000000U},
                      FaultCase{5, "write to read-only memory", 0x100U},
                      FaultCase{6, "read outside the memory map", 0x9FFFF000U},
                      FaultCase{7, "write outside the memory map", 0x9FFFF004U},
                      FaultCase{8, "instruction fetch outside the memory map", 0x9FFFF000U},
                      FaultCase{9, "instruction fetch outside the memory map", 0x60000000U}));

// A halt that comes round again and again is one record with a count, and
// one event; new places beyond the record's limit share one record.
TEST(EmuFaults, RepeatedHaltsAreOneRecordWithACount) {
  const struct {
    const char* what;
    const char* program;
    std::uint32_t mode;
    HaltKind kind;
    const char* cause;
    // Ever new addresses fill the list up to kMaxHaltRecords, and one more record takes all the
    // rest.
    std::size_t records;
  } cases[] = {
      {"resumed breakpoint in a loop", "breakpoint_loop", 0, HaltKind::Breakpoint,
       "breakpoint #1 in reset at", 1},
      {"fault handler returning to the load", "repeats", 1, HaltKind::Fault,
       "read outside the memory map at 0x60000000", 1},
      {"a load at ever new addresses", "repeats", 2, HaltKind::Fault,
       "read outside the memory map at 0x60000000", kMaxHaltRecords + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.resumeBreakpoints = true;
    Rig rig(c.program, EmuOptions{}, config);
    rig.probe.set(0, c.mode);
    std::uint64_t events = 0;
    // Listens from before the run, so that the first halt is counted too. The number of events
    // must equal the number of records, not the number of halts.
    rig.board.events().listen([&events](const Event& e) { events += e.is<ev::Halt>() ? 1U : 0U; });
    const RunResult res = rig.run(ms(10));
    // None of these halts ends the run; it lasts the full 10 ms.
    EXPECT_EQ(res.reason, StopReason::Duration);
    ASSERT_EQ(res.halts.size(), c.records);
    EXPECT_EQ(events, c.records);
    const HaltRecord& first = res.halts.front();
    EXPECT_EQ(first.kind, c.kind);
    EXPECT_NE(first.what.find(c.cause), std::string::npos) << first.what;
    std::uint64_t total = 0;
    for (const HaltRecord& h : res.halts) {
      EXPECT_EQ(h.kind, c.kind);
      EXPECT_LE(h.t, h.lastT);
      total += h.count;
    }
    // Every pass of the loop halts once: thousands in 10 ms, none lost.
    EXPECT_GT(total, 5'000U);
    const HaltRecord& last = res.halts.back();
    // The last record was still being updated in the final 0.1 ms, so repeats move lastT on.
    EXPECT_GT(last.lastT, ms(9.9));
    if (c.records == 1) {
      // The time of the first halt stays in t however often it repeats.
      EXPECT_LT(first.t, us(1));
    } else {
      EXPECT_EQ(last.what, "further faults at other places");
      // The shared record stands for many places, so it has no single address to give.
      EXPECT_EQ(last.code, 0U);
      // Taking away the shared record's count leaves the listed places, and since no address comes
      // twice, each of them adds exactly 1.
      EXPECT_EQ(total - last.count, kMaxHaltRecords);  // each listed place once
    }
  }
}

}  // namespace
}  // namespace emu_test
