// The emulated CPU's shared state: what one run of the image changes, the
// constants its parts agree on, and what each part calls of the others. The
// parts: engine.cpp (set-up and the run loop), block.cpp (the block hook),
// timing.h (charging time), idle.cpp (fast-forward over idle time),
// exceptions.cpp (entry and return), faults.cpp (faults and their wording),
// mmio.cpp (the bridge to the board's bus), figures.cpp (what a run cost),
// debug.cpp (a debugger's stops and its view of the core), trace.cpp (what
// a listener is told of the image's steps), semihosting.cpp (a test
// image's calls on the host), coverage.cpp (what a run executed), pause.cpp
// (stops for a pauser, and what a probe is told of memory accesses),
// snapshot.cpp (the run saved and restored); thumb.cpp decodes the blocks.
#pragma once

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "coverage.h"
#include "thumb.h"
#include "tw/board/chip.h"
#include "tw/board/emu_core.h"
#include "tw/board/hex.h"
#include "tw/board/run_counts.h"
#include "tw/board/scb.h"
#include "tw/board/source_map.h"

namespace tw::board::emu {

// Written over all of SRAM before the image loads, so that the stack's
// high-water mark can be read off at the end.
inline constexpr std::uint32_t kPaint = 0xA5A5A5A5U;

inline constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1U;
inline constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9U;
inline constexpr std::uint32_t kExcReturnProcess = 0xFFFFFFFDU;  // thread mode on the process stack
inline constexpr std::uint32_t kExcReturnFloor = 0xFFFFFFF0U;

inline constexpr std::uint32_t kEpsrT = 1U << 24;

inline constexpr std::uint32_t kNoBlock = 0xFFFFFFFFU;
inline constexpr Cycles kNever = ~Cycles{0};

// Without fast-forward the delay loop still runs pass by pass, but from a copy
// in a page of its own that the block hook does not cover: there it runs at
// the translator's full speed, up to the pass where the next event is due.
// The page sits in the executable external RAM region, which the chip leaves
// empty; every slot ends in a breakpoint that brings control back.
inline constexpr std::uint32_t kLoopPageBase = 0x9FFFF000U;
inline constexpr std::uint32_t kLoopPageSize = 0x1000U;
// Mapped only to set SRAM apart from flash in the emulator's numbering of
// its memory: external RAM, which the chip leaves empty.
inline constexpr std::uint32_t kSpacerBase = 0x60000000U;
inline constexpr std::uint32_t kSpacerSize = 0x00100000U - chip::kFlashSize;
inline constexpr std::uint32_t kLoopSlotSize = 8;
inline constexpr std::uint16_t kBkpt = 0xBE00U;

// What a software wait's state is made of.
inline constexpr std::array<int, 16> kLoopRegs = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,       UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,       UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_APSR_NZCV};

// Memory of `size` bytes, page aligned, that starts out all zero and costs a
// page only once that page is written.
struct Unmap {
  std::size_t size;
  void operator()(std::uint8_t* p) const { munmap(p, size); }
};
using ZeroPages = std::unique_ptr<std::uint8_t[], Unmap>;
inline ZeroPages zeroPages(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return ZeroPages(static_cast<std::uint8_t*>(p), Unmap{size});
}

// A table of `count` entries in such memory: a table per halfword of flash is
// mostly never touched. Zero bytes must be the entries' empty state.
template <class T>
class ZeroTable {
  static_assert(std::is_aggregate_v<T> && std::is_trivially_destructible_v<T>,
                "zeroed memory must hold its entries as they are");

 public:
  explicit ZeroTable(std::size_t count) : pages_(zeroPages(count * sizeof(T))) {}
  T& operator[](std::size_t i) { return entries()[i]; }
  const T& operator[](std::size_t i) const { return entries()[i]; }

 private:
  T* entries() const { return reinterpret_cast<T*>(pages_.get()); }
  ZeroPages pages_;
};

struct UcClose {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
using Engine = std::unique_ptr<uc_engine, UcClose>;

struct UcContextFree {
  void operator()(uc_context* c) const { uc_context_free(c); }
};
using Context = std::unique_ptr<uc_context, UcContextFree>;

void check(uc_err err, const char* what);
// True when `sym` is the firmware's `name` for something; an unnamed thing
// matches no symbol.
inline bool isNamed(const std::string& sym, const std::string& name) { return !name.empty() && sym == name; }

inline bool inRange(std::uint32_t addr, std::uint64_t size, std::uint32_t base, std::uint32_t length) {
  return addr >= base && std::uint64_t{addr} + size <= std::uint64_t{base} + length;
}

inline bool inFlash(std::uint32_t addr) { return addr - chip::kFlashBase < chip::kFlashSize; }

inline DebugStop debugStop(DebugStop::Kind kind, WatchKind watch = WatchKind::Write, std::uint32_t addr = 0) {
  DebugStop s;
  s.kind = kind;
  s.watch = watch;
  s.watchAddr = addr;
  return s;
}

}  // namespace tw::board::emu

namespace tw::board {

struct EmuCore::Impl {
  struct Fault {
    std::string cause;
    std::uint32_t addr = 0;
    // The exception it raises (a configurable fault escalates to the hard
    // fault when that one cannot be taken), its CFSR bits and the address
    // MMFAR or BFAR keeps when the bits say so.
    unsigned exception = kHardFault;
    std::uint32_t status = 0;
    std::uint32_t faultAddress = 0;
    bool forced = false;  // a hard fault in place of something that could not be taken
  };

  // What kind of fault `f` is, for a debugger's signal.
  static DebugStop::Fault debugFault(const Fault& f) {
    return f.exception == kBusFault     ? DebugStop::Fault::Bus
           : f.exception == kMemManage  ? DebugStop::Fault::Memory
           : f.exception == kUsageFault ? DebugStop::Fault::Undefined
                                        : DebugStop::Fault::Other;
  }

  struct Frame {
    unsigned exception = 0;
    bool prepaid = false;  // the block it returns to was charged before the exception
    std::uint64_t instructionsAtEntry = 0;
    std::uint64_t nestedInstructions = 0;
    Cycles enteredAt = 0;
  };

  using LoopRegs = std::array<std::uint32_t, emu::kLoopRegs.size()>;

  // A poll of one register, as on the host path.
  struct Poll {
    bool valid = false;
    std::uint32_t addr = 0;
    std::uint32_t value = 0;
    unsigned width = 32;
    std::uint32_t block = 0;
    std::uint64_t seq = 0;
    unsigned streak = 0;
    Cycles start = 0;
    bool haveRegs = false;
    // The last comparison matched after a pass that stored nothing and
    // changed no other state: the state it started from came round again,
    // so a pass like it comes round to it too.
    bool settled = false;
    LoopRegs regs{};
    // The time of the last read, and the cycles from the read before less
    // the exceptions' in between: a loop that takes that time twice repeats
    // with that period, and is skipped only in whole periods.
    Cycles at = 0;
    Cycles nested = 0;  // the level's `nested` at the read
    Cycles period = 0;
    bool steady = false;
    // Counts as of the last read: exceptions taken, events fired (one that
    // fires after the read may change what the next one sees) and changes
    // from outside the program.
    std::uint64_t exceptions = 0;
    std::uint64_t fired = 0;
    std::uint64_t outside = 0;
  };

  // A block that branches to itself, and the state it started from.
  struct Spin {
    bool valid = false;
    std::uint32_t block = 0;
    LoopRegs regs{};
    std::uint64_t mmio = 0;
    Cycles start = 0;
    std::uint64_t seq = 0;      // the block pass that last compared
    std::uint64_t outside = 0;  // changes from outside the program by then
  };

  // What one nesting level (thread, then each active exception) is waiting on.
  struct Level {
    Poll poll;
    Spin spin;
    std::uint64_t mmio = 0;
    Cycles nested = 0;  // spent in exceptions that pre-empted this level
  };

  struct HandlerRuns {
    std::string name;
    RunCounts instructions;
  };

  // Everything a run changes; a run starts from a fresh one.
  struct Run {
    Board* board = nullptr;
    std::uint64_t instructions = 0;
    std::uint64_t emulated = 0;
    Cycles cycles = 0;
    Cycles idle = 0;
    std::uint64_t exceptions = 0;
    // Writes to memory or registers that are not the program's own: a
    // debugger's, or an event's write to SRAM.
    std::uint64_t outside = 0;
    std::uint32_t prevEnd = emu::kNoBlock;
    std::uint32_t lastBlock = emu::kNoBlock;
    std::uint32_t curBlock = emu::kNoBlock;
    std::uint64_t blockSeq = 0;
    // The board's time when the current block began, before its charge:
    // with the PC, where in the run the core is (EmuCore::debugPlace).
    Cycles blockStart = 0;
    std::optional<std::uint32_t> prepaidAt;
    bool readPrimask = true;
    bool stop = false;
    // A poll found idle acts at the start of the block after its read.
    std::uint64_t idleAt = 0;
    std::size_t idleDepth = 0;
    // What the program may have changed since a poll last compared
    // registers: those need reading again, the rest are as it saw them.
    emu::RegMask written = emu::kWritesAll;
    std::vector<Frame> frames;
    std::vector<Level> levels{1};
    std::optional<Fault> pendingFault;
    std::optional<Fault> lastFault;
    std::exception_ptr error;
    std::map<unsigned, HandlerRuns> handlers;
    std::uint32_t stackTop = 0;
    // Code has run from SRAM: the engine may hold translations there that a
    // write to SRAM has to drop, so writes go through it.
    bool sramCode = false;
    std::unordered_map<std::uint32_t, emu::BlockInfo> ramBlocks;
    // A debugger stopped the core inside the block that starts here, after
    // the block hook had charged it: the block hook's next call for it, when
    // the core goes on, has nothing left to do.
    std::optional<std::uint32_t> resumeAt;
    // Pauses: one wanted at the next block start; the executions so far of
    // each instruction a pauser watches; and the one the core stopped
    // before, at that nesting depth, which is not counted again as the core
    // goes on.
    bool pauseWanted = false;
    Cycles pauseAt = emu::kNever;
    std::unordered_map<std::uint32_t, std::uint64_t> hits;
    std::optional<std::uint32_t> pauseSkipAt;
    std::size_t pauseSkipDepth = 0;
    // What SYS_ERRNO answers: the error of the last semihosting call that failed.
    std::uint32_t semihostErrno = 0;
  };

  struct Watchpoint {
    std::uint32_t addr = 0;
    std::uint32_t length = 0;
    WatchKind kind = WatchKind::Write;
    uc_hook hook = 0;
    // Cleared by a removal; the hook goes when the core next runs, so that
    // gdb's removal and insertion of the same watchpoint at every stop
    // changes nothing in the engine.
    bool wanted = true;
  };

  // A hook on one instruction: a breakpoint's, or the end of a step. It
  // stays when the breakpoint is removed or the step is over, so that gdb
  // taking its breakpoints out and putting them back at every stop, and
  // stepping over the same instruction again, cost the engine no new hooks
  // and no new translations. Those no breakpoint needs are dropped, the
  // least recently used first, beyond kSpareCodeHooks.
  struct CodeHook {
    uc_hook hook = 0;
    std::uint64_t used = 0;
  };
  static constexpr std::size_t kMaxBreakpoints = 1024;
  static constexpr std::size_t kMaxWatchpoints = 32;
  static constexpr std::size_t kSpareCodeHooks = 64;

  // The debugger's side: what it set outlives a run, the rest is per stop.
  struct Debug {
    EmuDebugger* debugger = nullptr;
    const std::atomic<bool>* interrupt = nullptr;
    std::set<std::uint32_t> breaks;               // what the debugger set
    std::map<std::uint32_t, CodeHook> codeHooks;  // on this engine
    std::uint64_t hookUses = 0;
    std::vector<Watchpoint> watches;
    // Every instruction, while watching. A watched access stops the core
    // before its instruction, as the architecture's watchpoints do: each
    // instruction starts with a record of the registers, and what it stores
    // in SRAM is logged, so that the instruction can be undone.
    uc_hook codeHook = 0;
    uc_hook storeLog = 0;
    // A step runs from its block's start to the next block start or to the
    // instruction after its own, whichever comes first.
    bool stepping = false;
    bool stepStarted = false;
    std::optional<std::uint32_t> stepTo;
    std::uint32_t insnAt = 0;
    LoopRegs insnRegs{};
    struct Store {
      std::uint32_t addr;
      std::array<std::uint8_t, 8> old;
      unsigned size;
    };
    std::vector<Store> stores;
    std::optional<std::uint32_t> skipWatchAt;  // the instruction a watch stopped before
    std::optional<DebugStop> pending;          // set by a hook, taken by the run loop
    std::optional<std::uint32_t> skipBreakAt;
    std::optional<std::uint32_t> bkptAt;  // the bkpt a halt stopped at
    std::uint64_t haltsSeen = 0;
    DebugStop::Fault faultKind = DebugStop::Fault::Bus;
    // The stop came at a block start before the block was charged.
    bool beforeCharge = false;
    DebugPlace place;
    // Restores of a snapshot so far: one during a stop means the core goes
    // on from the restored run, as it was, rather than from the stop.
    std::uint64_t restores = 0;
  };

  struct MmioWindow {
    Impl* self = nullptr;
    std::uint32_t base = 0;
  };

  // What the engine's own hooks are handed. An engine outlives its core: it
  // is kept, set up, for the next core that runs the same image (setting up
  // an engine and translating the image cost more than a short run), so its
  // hooks look up the core that runs on it here.
  struct Hooks {
    Impl* self = nullptr;
    std::array<MmioWindow, 2> windows{};
    bool loopCopies = false;  // the loop page holds more than breakpoints
    // The engine's SRAM, which exception entry and return read and write
    // directly; its flash and loop page, filled before they are mapped
    // (writing a read-only mapping costs the engine two new memory maps).
    emu::ZeroPages sram;
    emu::ZeroPages flash;
    emu::ZeroPages loopPage;
  };
  class KeptEngines;

  // What the block hook needs of a flash block on its common path.
  struct HotBlock {
    std::uint32_t size = 0;  // 0 while not decoded
    std::uint16_t instructions = 0;
    bool plain = false;  // neither the delay loop nor CPS/MSR
    bool stores = false;
    emu::RegMask writes = emu::kWritesAll;
  };

  // The delay loop running from its copy: where it came from and what is
  // left of it for the original.
  struct LoopRun {
    bool active = false;
    std::uint32_t block = 0;
    std::uint32_t end = 0;
    std::uint32_t exit = 0;  // the copy's breakpoint
    int reg = 0;
    std::uint32_t passes = 0;  // run by the copy, the one charged already included
    std::uint32_t rest = 0;    // left for the original
  };

  Impl(ElfImage elf, EmuOptions o);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ElfImage image;
  EmuOptions options;
  std::optional<std::uint32_t> bssEnd;
  // Flash as the engine holds it: the image's bytes, zero past them.
  std::vector<std::uint8_t> flashBytes;
  std::optional<std::uint32_t> startupErrorCode;
  // Flash never changes, so its decoded blocks outlive a run. An entry per
  // halfword of flash; all zero, an entry is a block not decoded yet.
  emu::ZeroTable<emu::BlockInfo> flashBlocks{chip::kFlashSize / 2};
  emu::ZeroTable<HotBlock> hotBlocks{chip::kFlashSize / 2};
  // Copies of delay loops, by the address of the original.
  std::vector<std::uint32_t> loopSlots;
  std::unordered_map<std::uint32_t, std::string> symbolNames;

  // Declared first, so that the engine, which uses them, goes before them.
  std::unique_ptr<Hooks> hooks;
  emu::Engine uc;
  // The engine's registers as power-up leaves them, for its next core.
  emu::Context powerUp;
  // No debugger has had hooks on the engine: it may be kept for another core.
  bool keepEngine = false;
  Run r;
  Debug dbg;
  bool debugging = false;  // a debugger is attached
  EmuCore* owner = nullptr;

  // The block hook's common path charges blocks here and leaves the
  // scheduler alone until the next event is due; anyone who looks at the
  // time first calls commit(). While `hot` is set every block takes the full
  // path: a stop, a mask to re-read, a prepaid block, a device access or an
  // exception that may have made an interrupt takeable.
  bool hot = true;
  Cycles pendingCycles = 0;
  std::uint64_t pendingInstructions = 0;
  Cycles budget = 0;  // cycles from the scheduler's now to its next event
  LoopRun loop;
  // What this run executed, while EmuOptions::coverage asks for it.
  std::unique_ptr<emu::CoverageRun> cov;
  // The block whose start the block hook's full path is at, while the
  // engine's PC may not say so: blocks chained to each other in a kept
  // engine's translations do not write it back. kNoBlock elsewhere.
  std::uint32_t hookPc = emu::kNoBlock;

  Board& board() { return *r.board; }
  Level& level() {
    const std::size_t depth = r.frames.size();
    if (r.levels.size() <= depth) {
      r.levels.resize(depth + 1);
    }
    return r.levels[depth];
  }

  // ------------------------------------------ engine.cpp: set-up, the run
  void start(Board& b);
  void openEngine();
  void releaseEngine();
  void runLoop();
  void resumeLoop();
  void runFrom(std::uint32_t pc, bool thumb);
  std::uint32_t readReg(int reg) const {
    std::uint32_t v = 0;
    uc_reg_read(uc.get(), reg, &v);
    return v;
  }
  void writeReg(int reg, std::uint32_t v) { emu::check(uc_reg_write(uc.get(), reg, &v), "write a register"); }
  void setPc(std::uint32_t addr) { writeReg(UC_ARM_REG_PC, addr | 1U); }
  template <std::size_t N>
  void readBatch(const std::array<int, N>& regIds, std::array<std::uint32_t, N>& values) const;
  template <std::size_t N>
  void writeBatch(const std::array<int, N>& regIds, std::array<std::uint32_t, N> values);
  std::optional<std::uint32_t> readWord(std::uint32_t addr) const;
  // The same for a word in flash, which never changes, without asking the
  // engine; any other address asks it.
  std::optional<std::uint32_t> readCodeWord(std::uint32_t addr) const;
  bool writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  // Exception frames, straight in SRAM when nothing else needs the engine.
  bool writeFrame(std::uint32_t addr, const void* bytes, std::size_t size);
  bool readFrame(std::uint32_t addr, void* out, std::size_t size) const;
  void stopEngine();
  const std::string& symbolName(std::uint32_t addr);
  // Where the CPU is, for halt messages: function, source line and callers
  // when the image file has them, else the symbol.
  std::string where();
  std::string elfPath;                   // empty for an image given in memory
  std::unique_ptr<SourceMap> sourceMap;  // opened at the first halt that needs it
  const ElfSymbol* namedSymbol(const std::string& name) const {
    return name.empty() ? nullptr : image.symbol(name);
  }

  // ----------------------------------------------- block.cpp: block hook
  static void onBlock(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* ctx);
  void block(std::uint32_t addr, std::uint32_t size);
  // Inline for its one caller, block().
  inline const emu::BlockInfo& blockInfo(std::uint32_t addr, std::uint32_t size);

  // ---------------------------------------------------- timing.h: time
  void commit();
  void charge(std::uint64_t instructions, Cycles c);
  void settle();
  void refreshBudget();

  // ------------------------------------------- idle.cpp: idle fast-forward
  void skipCountdown(const emu::BlockInfo& bi);
  void runLoopCopy(std::uint32_t addr, const emu::BlockInfo& bi);
  void endLoopCopy();
  std::optional<std::uint32_t> loopSlot(std::uint32_t addr);
  void notePoll(std::uint32_t addr, unsigned width, std::uint32_t value);
  void pollIdle();
  void spin(std::uint32_t addr, const emu::BlockInfo& bi);
  template <class What>
  Cycles idle(Cycles start, Cycles period, std::uint32_t code, const What& what);
  void readRegs(emu::RegMask mask, LoopRegs& regs) const;
  LoopRegs loopRegs() const;

  // ------------------------------------------ exceptions.cpp: exceptions
  // `prepaid`: the block at `addr` is charged already.
  void deliver(std::uint32_t addr, bool prepaid = true);
  bool enter(unsigned exc, std::uint32_t returnAddr, bool prepaid);
  void exceptionReturn(std::uint32_t pc);
  static void onInterrupt(uc_engine* uc, std::uint32_t intno, void* ctx);
  void interrupt(std::uint32_t intno);
  void svcall(std::uint32_t next);

  // ---------------------------------------------------- faults.cpp: faults
  static bool onInvalidMemory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                              std::int64_t value, void* ctx);
  static Fault invalidState(std::uint32_t pc);
  static Fault prefetchAbort(std::uint32_t pc);
  std::optional<Fault> stopFault(uc_err err, std::uint32_t pc) const;
  void takeFault(const Fault& f, std::uint32_t returnAddr);
  void breakpoint(std::uint32_t pc);

  // --------------------------------------- semihosting.cpp: host calls
  // The call of a `bkpt 0xAB` (operation in r0, argument in r1), done; or
  // why it cannot be, for the breakpoint's halt.
  std::optional<std::string> semihost();
  bool deadEnd(const std::string& sym);

  // -------------------------------------------------- mmio.cpp: devices
  static std::uint64_t mmioRead(uc_engine* uc, std::uint64_t offset, unsigned size, void* ctx);
  static void mmioWrite(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* ctx);
  void afterAccess();

  // -------------------------------------------------- debug.cpp: debugger
  void installDebugHooks();
  void dropTranslations();
  void updateCodeHook();
  void syncWatches();
  bool hookCode(std::uint32_t addr);
  void detach();
  bool debugBlock(std::uint32_t addr);
  bool pause(const DebugStop& stop);
  void pauseAfterHalt(const DebugStop::Fault kind, bool final);
  std::uint64_t haltCount() const;
  void stopForDebugger(DebugStop stop, std::optional<std::uint32_t> resumeAt);
  static void onCode(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* ctx);
  static void onBreak(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* ctx);
  static void onWatch(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                      void* ctx);
  static void onStore(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                      void* ctx);
  void undoInstruction();
  bool addWatchHook(Watchpoint& w);

  // --------------------------------------------- trace.cpp: the listener
  // At a block's start, before it is charged.
  void traceBlock(std::uint32_t addr, const emu::BlockInfo& bi) {
    if (options.trace != nullptr && bi.countdownReg >= 0) {
      traceDelay(addr, bi);
    }
  }
  void traceDelay(std::uint32_t addr, const emu::BlockInfo& bi);
  void traceAccess(std::uint32_t addr, unsigned width, bool write, std::uint32_t value) {
    if (options.trace != nullptr) {
      options.trace->access(addr, width, write, value, board().now(), static_cast<unsigned>(r.frames.size()));
    }
  }
  void traceEntry(unsigned exc);
  void traceExit();

  // ---------------------------------------- pause.cpp: pauses and probes
  EmuPauser* pauser = nullptr;
  std::map<std::uint32_t, uc_hook> pauseHooks;  // by instruction, 0 until the engine has it
  std::optional<EmuPause> pausePending;         // set in the engine, taken by the run loop
  Cycles firstPauseAt = emu::kNever;            // for the next run, asked before it started
  EmuProbe* probe = nullptr;
  std::vector<AddressRange> probeRanges;
  std::vector<uc_hook> probeHooks;
  bool probeExactPc = false;
  std::uint32_t probePc = 0;  // the instruction under way, kept only for an exact probe
  void installPauseHooks();
  void installProbeHooks();
  bool addPauseHook(std::uint32_t addr, uc_hook& hook);
  void pauseAtBlock(std::uint32_t addr, EmuPause::Kind kind);
  void takePause();
  bool interruptNow();
  static void onPauseCode(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* ctx);
  static void onProbeCode(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* ctx);
  static void onProbe(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                      void* ctx);

  // ---------------------------------------------- snapshot.cpp: the run saved
  struct SavedRun;
  void saveState(std::unique_ptr<CoreState>& into) const;
  void restoreState(const CoreState& state);
  // ------------------------------------------------ coverage.cpp: coverage
  void startCoverage();
  void finishCoverage();

  // ------------------------------------------------- figures.cpp: figures
  void nameHandler(unsigned exc, std::uint32_t handler);
  void countHandlerRun(const Frame& f);
  std::optional<std::uint32_t> stackDepth() const;
};

template <std::size_t N>
void EmuCore::Impl::readBatch(const std::array<int, N>& regIds, std::array<std::uint32_t, N>& values) const {
  std::array<int, N> ids = regIds;
  std::array<void*, N> ptrs{};
  for (std::size_t i = 0; i < N; ++i) {
    ptrs[i] = &values[i];
  }
  emu::check(uc_reg_read_batch(uc.get(), ids.data(), ptrs.data(), static_cast<int>(N)), "read the registers");
}

template <std::size_t N>
void EmuCore::Impl::writeBatch(const std::array<int, N>& regIds, std::array<std::uint32_t, N> values) {
  std::array<int, N> ids = regIds;
  std::array<void*, N> ptrs{};
  for (std::size_t i = 0; i < N; ++i) {
    ptrs[i] = &values[i];
  }
  emu::check(uc_reg_write_batch(uc.get(), ids.data(), ptrs.data(), static_cast<int>(N)),
             "write the registers");
}

}  // namespace tw::board

#include "timing.h"  // the inline part of the above
