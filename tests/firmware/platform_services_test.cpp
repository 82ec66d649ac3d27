// The device services on the host build: busy waits below, at and above
// their limits, vectors and priorities in and out of range, nested critical
// sections and the halt.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Hostlink.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

namespace tw::board::testing {
namespace {

constexpr Cycles kCyclesPerMs = 24000;
// CyDelay waits in pieces of at most this many milliseconds.
constexpr std::uint32_t kDelayPieceMs = 32768;

// What a wait of `milliseconds` took, in bus cycles.
Cycles delayed(std::uint32_t milliseconds) {
  FwRig rig;
  Cycles took = 0;
  const RunResult r = rig.exec(
      [&] {
        rig.boot();
        const Cycles before = rig.board.now();
        TW_FW(rig, CyDelay)(milliseconds);
        took = rig.board.now() - before;
      },
      Cycles{milliseconds} * kCyclesPerMs + ms(100));
  EXPECT_TRUE(r.halts.empty()) << r.halts.front().what;
  return took;
}

TEST(PlatformServices, DelayWaitsItsMillisecondsAcrossPieces) {
  // At, either side of and well past a piece, and past what one count of
  // cycles could hold (2^32 cycles are 178 956.97 ms), also after one piece.
  const std::uint32_t cases[] = {0,
                                 1,
                                 kDelayPieceMs - 1,
                                 kDelayPieceMs,
                                 kDelayPieceMs + 1,
                                 2 * kDelayPieceMs + 1,
                                 5 * kDelayPieceMs + 7,
                                 200000,
                                 400000};
  for (const std::uint32_t milliseconds : cases) {
    SCOPED_TRACE(milliseconds);
    const Cycles want = Cycles{milliseconds} * kCyclesPerMs;
    // Each piece may cost its call; a millisecond too many or too few per
    // piece is 24 000 cycles.
    const Cycles slack = 64 * (milliseconds / kDelayPieceMs + 1);
    const Cycles got = delayed(milliseconds);
    EXPECT_GE(got + slack, want) << "got " << got;
    EXPECT_LE(got, want + slack) << "got " << got;
  }
}

TEST(PlatformServices, DelayCyclesRunsWholePassesOfFourRounded) {
  FwRig rig;
  // The passes alone: without the image's costs, the code around each call
  // costs nothing, the same for every call.
  rig.fw.useCycleTable(nullptr);
  const std::vector<std::uint32_t> cycles{0, 1, 2, 3, 4, 5, 6, 7, 480, 0xFFFFFFFDU, 0xFFFFFFFEU, 0xFFFFFFFFU};
  std::vector<Cycles> took;
  rig.exec(
      [&] {
        rig.boot();
        for (const std::uint32_t c : cycles) {
          const Cycles before = rig.board.now();
          TW_FW(rig, CyDelayCycles)(c);
          took.push_back(rig.board.now() - before);
        }
      },
      Cycles{4} << 32U);
  ASSERT_EQ(took.size(), cycles.size());
  // Against the call of one pass, so that what the call itself costs drops
  // out: every further pass is four cycles.
  const Cycles onePass = took[4];
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    SCOPED_TRACE(cycles[i]);
    const Cycles passes = (Cycles{cycles[i]} + 2) / 4;
    if (cycles[i] < 2) {
      EXPECT_LE(took[i] + 4, onePass) << "returns at once";
    } else {
      EXPECT_EQ(took[i], onePass + 4 * (passes - 1));
    }
  }
}

struct VectorCase {
  std::uint8_t number;
  unsigned entry;  // of the 48-entry table
  bool halts;
};

// A number above 31 breaks into the debugger; resumed, its low five bits are
// used.
TEST(PlatformServices, SetVectorReplacesTheEntryOfTheNumberAndReturnsTheOldOne) {
  const VectorCase cases[] = {{0, 16, false}, {12, 28, false}, {31, 47, false},
                              {32, 16, true}, {45, 29, true},  {255, 47, true}};
  for (const VectorCase& c : cases) {
    SCOPED_TRACE(int{c.number});
    BoardConfig config;
    config.resumeBreakpoints = true;
    FwRig rig(config);
    std::vector<cyisraddress> before;
    std::vector<cyisraddress> after;
    cyisraddress previous = nullptr;
    cyisraddress placed = nullptr;
    const RunResult r = rig.exec([&] {
      rig.boot();
      auto& table = TW_FW_VAR(rig, CyRamVectors);
      // Something other than the default handler where the call will write,
      // so that the old entry it returns is told apart from the others.
      table[c.entry] = TW_FW(rig, Modlink_RXISR);
      before.assign(std::begin(table), std::end(table));
      placed = TW_FW(rig, Hostlink_TXISR);
      previous = TW_FW(rig, CyIntSetVector)(c.number, placed);
      after.assign(std::begin(table), std::end(table));
    });
    EXPECT_EQ(previous, TW_FW(rig, Modlink_RXISR));
    ASSERT_EQ(after.size(), before.size());
    for (unsigned i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i], i == c.entry ? placed : before[i]) << "entry " << i;
    }
    if (!c.halts) {
      EXPECT_TRUE(r.halts.empty());
      continue;
    }
    ASSERT_EQ(r.halts.size(), 1U);
    EXPECT_EQ(r.halts[0].kind, HaltKind::Breakpoint);
    EXPECT_EQ(r.halts[0].code, 0U);
    EXPECT_EQ(r.halts[0].where, "CyIntSetVector");
  }
}

TEST(PlatformServices, SetPriorityStoresTheTopThreeBitsOfTheNumbersByte) {
  const struct {
    std::uint8_t number, priority;
    unsigned irq;  // whose byte the call writes
    std::uint8_t value;
    bool halts;
  } cases[] = {
      {0, 0, 0, 0x00, false}, {1, 7, 1, 0xE0, false}, {31, 3, 31, 0x60, false}, {32, 1, 0, 0x20, true},
      {33, 2, 1, 0x40, true}, {5, 8, 5, 0x00, true},  {6, 15, 6, 0xE0, true},   {63, 255, 31, 0xE0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.number} << ", " << int{c.priority});
    BoardConfig config;
    config.resumeBreakpoints = true;
    FwRig rig(config);
    // Every byte starts at 0xA0, so that a write to the wrong one shows.
    constexpr std::uint8_t kBefore = 0xA0;
    const RunResult r = rig.exec([&] {
      rig.boot();
      for (std::uint32_t irq = 0; irq < 32; ++irq) {
        rig.board.bus().write(CYREG_NVIC_PRI_0 + irq, kBefore, 8);
      }
      TW_FW(rig, CyIntSetPriority)(c.number, c.priority);
    });
    for (unsigned irq = 0; irq < 32; ++irq) {
      EXPECT_EQ(rig.board.nvic().priorityByte(irq), irq == c.irq ? c.value : kBefore) << "interrupt " << irq;
    }
    if (!c.halts) {
      EXPECT_TRUE(r.halts.empty());
      continue;
    }
    ASSERT_EQ(r.halts.size(), 1U);
    EXPECT_EQ(r.halts[0].kind, HaltKind::Breakpoint);
    EXPECT_EQ(r.halts[0].code, 0U);
    EXPECT_EQ(r.halts[0].where, "CyIntSetPriority");
  }
}

// Each exit restores what its own enter found, however deep the nesting and
// whatever the mask was before the outermost one.
TEST(PlatformServices, CriticalSectionsNestFromEitherStartingMask) {
  for (const bool maskedFirst : {false, true}) {
    SCOPED_TRACE(maskedFirst ? "masked before" : "unmasked before");
    FwRig rig;
    std::vector<std::uint8_t> returned;
    std::vector<bool> masked;
    rig.exec([&] {
      rig.boot();
      if (maskedFirst) {
        TW_FW(rig, CyGlobalIntDisable)();
      }
      const auto enter = TW_FW(rig, CyEnterCriticalSection);
      const auto exit = TW_FW(rig, CyExitCriticalSection);
      const std::uint8_t a = enter();
      const std::uint8_t b = enter();
      const std::uint8_t c = enter();
      returned = {a, b, c};
      masked.push_back(rig.board.primask());
      exit(c);
      masked.push_back(rig.board.primask());
      exit(b);
      masked.push_back(rig.board.primask());
      exit(a);
      masked.push_back(rig.board.primask());
    });
    const std::uint8_t outer = maskedFirst ? 1 : 0;
    EXPECT_EQ(returned, (std::vector<std::uint8_t>{outer, 1, 1}));
    EXPECT_EQ(masked, (std::vector<bool>{true, true, true, maskedFirst}));
  }
}

// A request made inside a section is taken when the outermost one ends, not
// before.
TEST(PlatformServices, InterruptWaitsForTheOutermostExit) {
  FwRig rig;
  std::vector<std::uint64_t> taken;
  rig.exec([&] {
    rig.boot();
    const auto enter = TW_FW(rig, CyEnterCriticalSection);
    const auto exit = TW_FW(rig, CyExitCriticalSection);
    TW_FW(rig, CyIntSetVector)(5, TW_FW(rig, Modlink_RXISR));
    rig.board.bus().write(CYREG_NVIC_SETENA0, 1U << 5U, 32);
    const std::uint64_t before = rig.fw.interrupts();
    const std::uint8_t outer = enter();
    const std::uint8_t inner = enter();
    rig.board.nvic().pulse(5);
    TW_FW(rig, CyDelayCycles)(100);
    taken.push_back(rig.fw.interrupts() - before);
    exit(inner);
    TW_FW(rig, CyDelayCycles)(100);
    taken.push_back(rig.fw.interrupts() - before);
    exit(outer);
    taken.push_back(rig.fw.interrupts() - before);
  });
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{0, 0, 1}));
}

// The halt breaks into the debugger with its reason, from the function that
// called it; resumed, the caller goes on.
TEST(PlatformServices, HaltBreaksWithItsReasonAndResumes) {
  for (const std::uint8_t reason : {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{255}}) {
    SCOPED_TRACE(int{reason});
    BoardConfig config;
    config.resumeBreakpoints = true;
    FwRig rig(config);
    bool resumed = false;
    const RunResult r = rig.exec([&] {
      rig.boot();
      TW_FW(rig, CyHalt)(reason);
      resumed = true;
    });
    EXPECT_TRUE(resumed);
    ASSERT_EQ(r.halts.size(), 1U);
    EXPECT_EQ(r.halts[0].kind, HaltKind::Breakpoint);
    EXPECT_EQ(r.halts[0].code, reason);
    EXPECT_NE(r.halts[0].what.find("breakpoint #1"), std::string::npos) << r.halts[0].what;
  }
}

}  // namespace
}  // namespace tw::board::testing
