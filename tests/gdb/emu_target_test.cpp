// What gdb is told of the emulated CPU's stops, and the monitor commands'
// words, checked without a core.
#include "tw/gdb/emu_target.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tw::gdb {
namespace {

using board::DebugStop;

// Builds a Halt stop with a fixed message, so the table below varies just the kind, the fault and
// whether the halt is final.
DebugStop halt(board::HaltKind kind, DebugStop::Fault fault, bool final) {
  DebugStop s;
  s.kind = DebugStop::Kind::Halt;
  s.halt = kind;
  s.fault = fault;
  s.final = final;
  s.what = "what happened";
  return s;
}

TEST(EmuTargetStops, HaltsCarryTheirSignalAndMessage) {
  // For a Fault halt the signal comes from the fault: Bus gives SIGBUS, Undefined gives SIGILL,
  // Memory and Other share SIGSEGV. The two halts without a fault give SIGTRAP, final or not.
  const struct {
    const char* name;
    DebugStop stop;
    int signal;
  } cases[] = {
      {"bkpt", halt(board::HaltKind::Breakpoint, DebugStop::Fault::None, false), kSigTrap},
      {"hang", halt(board::HaltKind::Hang, DebugStop::Fault::None, true), kSigTrap},
      {"bus fault", halt(board::HaltKind::Fault, DebugStop::Fault::Bus, false), kSigBus},
      {"fetch from no code", halt(board::HaltKind::Fault, DebugStop::Fault::Memory, false), kSigSegv},
      {"lockup", halt(board::HaltKind::Fault, DebugStop::Fault::Other, true), kSigSegv},
      {"undefined instruction", halt(board::HaltKind::Fault, DebugStop::Fault::Undefined, false), kSigIll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stop s = toStop(c.stop, false);
    EXPECT_EQ(s.reason, Stop::Reason::Signal);
    EXPECT_EQ(s.signal, c.signal);
    EXPECT_NE(
        s.note.find("the run halted (" + std::string(board::haltKindName(c.stop.halt)) + "): what happened"),
        std::string::npos)
        << s.note;
    // Compared both ways: a final halt without this phrase fails, and so does a halt that can go
    // on but carries it.
    EXPECT_EQ(s.note.find("it ends when the core goes on") != std::string::npos, c.stop.final) << s.note;
  }
}

TEST(EmuTargetStops, BreaksStepsWatchesAndInterrupts) {
  DebugStop b;
  b.kind = DebugStop::Kind::Breakpoint;
  // The same stop gives either answer for hardware, which follows toStop's second argument.
  EXPECT_EQ(toStop(b, false).reason, Stop::Reason::Breakpoint);
  EXPECT_FALSE(toStop(b, false).hardware);
  EXPECT_TRUE(toStop(b, true).hardware);
  EXPECT_FALSE(toStop(b, false).step);

  DebugStop step;
  step.kind = DebugStop::Kind::Step;
  // A finished step shares its reason with a breakpoint; the step flag tells them apart.
  EXPECT_EQ(toStop(step, false).reason, Stop::Reason::Breakpoint);
  EXPECT_TRUE(toStop(step, false).step);

  DebugStop w;
  w.kind = DebugStop::Kind::Watch;
  w.watch = board::WatchKind::Access;
  w.watchAddr = 0x20001234U;
  const Stop ws = toStop(w, false);
  EXPECT_EQ(ws.reason, Stop::Reason::Watchpoint);
  EXPECT_EQ(ws.watchType, BreakType::Access);
  EXPECT_EQ(ws.watchAddr, 0x20001234U);

  DebugStop i;
  i.kind = DebugStop::Kind::Interrupt;
  EXPECT_EQ(toStop(i, false).signal, kSigInt);
}

// With the runs over nothing waits for a core, and every answer says so.
TEST(EmuTargetMonitor, WordsAndCountsAreChecked) {
  EmuTarget target;
  // Has to come before the calls below; its 1 comes back as the exit code of resume.
  target.runsOver(1);
  EXPECT_NE(target.monitor("help").find("monitor events N"), std::string::npos);
  EXPECT_NE(target.monitor("  help  ").find("monitor reset"), std::string::npos);
  EXPECT_EQ(target.monitor("time"), "the run is over\n");
  EXPECT_EQ(target.monitor("events 5"), "the run is over\n");
  EXPECT_EQ(target.monitor("reset"), "the run is over\n");
  // A malformed count throws even with the run over, while the well-formed "events 5" above gets
  // the plain answer.
  EXPECT_THROW(target.monitor("events five"), std::invalid_argument);
  EXPECT_THROW(target.monitor("events -1"), std::invalid_argument);
  EXPECT_THROW(target.monitor("frobnicate"), std::invalid_argument);
  std::uint8_t byte = 0;
  // Memory and breakpoint requests refuse by returning false, not by throwing as the monitor words
  // do.
  EXPECT_FALSE(target.readMemory(0, std::span(&byte, 1)));
  EXPECT_FALSE(target.insertBreak(BreakType::Software, 0x100, 2));
  const Stop s = target.resume(false, std::atomic<bool>{false});
  EXPECT_EQ(s.reason, Stop::Reason::Exited);
  EXPECT_EQ(s.exitCode, 1);
}

// Flash as flash, so that gdb's `load` goes through the flash packets (and
// its breakpoints there are hardware ones).
TEST(EmuTargetMonitor, MapsFlashAsFlashAndTheRestAsMemory) {
  EmuTarget target;
  const std::string map = target.memoryMap();
  // 0x40000 bytes in blocks of 0x400 make 256 erase blocks. The newline and the indent are part of
  // the text looked for.
  EXPECT_NE(map.find(R"(<memory type="flash" start="0x0" length="0x40000">)"
                     "\n    <property name=\"blocksize\">0x400</property>"),
            std::string::npos)
      << map;
  // One region across 0x20000000: 0x1fff8000 + 0x10000 ends at 0x20008000.
  EXPECT_NE(map.find(R"(<memory type="ram" start="0x1fff8000" length="0x10000"/>)"), std::string::npos)
      << map;
  // Registers are listed as ram because gdb's map has no type for them, and by default gdb refuses
  // addresses outside the map. The length is left unchecked here.
  EXPECT_NE(map.find(R"(<memory type="ram" start="0x40000000")"), std::string::npos) << map;
  EXPECT_NE(map.find(R"(<memory type="ram" start="0xe000e000" length="0x1000"/>)"), std::string::npos) << map;
}

}  // namespace
}  // namespace tw::gdb
