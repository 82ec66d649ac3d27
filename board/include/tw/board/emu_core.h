// Runs the real Cortex-M3 image instruction by instruction on the board: an
// emulated CPU whose peripheral and system control accesses go to the board's
// bus, with the exception model, time and idle fast-forward done here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/elf_image.h"
#include "tw/board/emu_trace.h"
#include "tw/board/image_coverage.h"
#include "tw/board/time.h"

namespace tw::board {

// Names the image's own code goes by, where the emulated CPU reports a loop or
// a halt by what it is rather than by its address. The board knows no
// firmware; whoever runs an image says what its names are. An empty name
// matches nothing.
struct FirmwareSymbols {
  std::string defaultHandler;    // endless loop of unexpected exceptions
  std::string startupHalt;       // start-up failure loop
  std::string startupErrorCode;  // byte holding that failure's code
  std::string halt;              // function whose bkpt carries a reason in r0
  // The first of these the image defines marks the end of static storage,
  // where the stack's painted area begins.
  std::vector<std::string> staticEnd;
};

struct EmuOptions {
  // Fast-forward idle time: the delay loop's remaining passes, polls of a
  // register that cannot change before the next event, and software waits
  // that make no progress. Off, every instruction runs.
  bool skip = true;
  FirmwareSymbols symbols{};
  // Told of every step the image makes (it has to outlive the runs); null
  // for none. Without fast-forward, its times are the image's own.
  EmuTrace* trace = nullptr;
  // Semihosting for test images: `bkpt 0xAB` is a call on the host (console
  // output and the end of the run, through the board). Off, it is a
  // breakpoint like any other.
  bool semihosting = false;
  // Where each run adds what it executed, for coverage (it has to outlive
  // the runs and be made from the same image); null for none.
  ImageCoverage* coverage = nullptr;
};

// What one interrupt handler cost over a run, in instructions per run,
// nested handlers excluded. The median is RunCounts::median(): exact below
// RunCounts::kExact instructions, at most 1/16 low above that.
struct HandlerFigures {
  unsigned exception = 0;  // 16 + irq for interrupts
  std::string name;        // symbol of the handler that ran
  std::uint64_t runs = 0;
  std::uint64_t minInstructions = 0;
  std::uint64_t medianInstructions = 0;
  std::uint64_t maxInstructions = 0;
  std::uint64_t totalInstructions = 0;
};

// ------------------------------------------------------------- debugging

enum class WatchKind : std::uint8_t { Write, Read, Access };

// Why a core with a debugger attached stopped.
struct DebugStop {
  enum class Kind : std::uint8_t {
    PowerUp,     // before the reset vector's first instruction
    Breakpoint,  // at a breakpoint, before its instruction
    Step,        // one instruction done
    Watch,       // an instruction accessed `watchAddr` as `watch`; it is done
    Interrupt,   // the debugger asked
    Halt,        // the run halted: `halt` and `what`
  };
  // What kind of fault a halt was, for the debugger's signal.
  enum class Fault : std::uint8_t { None, Bus, Memory, Undefined, Other };
  Kind kind = Kind::PowerUp;
  WatchKind watch = WatchKind::Write;
  std::uint32_t watchAddr = 0;
  HaltKind halt = HaltKind::Hang;
  Fault fault = Fault::None;
  std::string what;
  // Resuming after this halt ends the run (a hang, a lockup, a halt that
  // ended it); otherwise the core goes on (a fault enters its handler, a
  // bkpt returns).
  bool final = false;
};

// Where a halted core is in its run: the board's time when the block of the
// instruction at `pc` began, before that block was charged, and `pc`.
// Places order as the run reaches them, and a run restored from a snapshot
// reaches the same places again.
struct DebugPlace {
  Cycles block = 0;
  std::uint32_t pc = 0;
  friend bool operator==(const DebugPlace&, const DebugPlace&) = default;
  friend bool operator<(const DebugPlace& a, const DebugPlace& b) {
    return a.block != b.block ? a.block < b.block : a.pc < b.pc;
  }
};

enum class DebugResume : std::uint8_t {
  Continue,
  Step,     // one instruction (an exception taken first counts with it)
  Kill,     // end the run now
  Detach,   // go on without the debugger
  PowerUp,  // end the run now, for a new one from power-up
};

// Called on the run's thread. While `stopped` runs the core is halted and
// virtual time stands still; the debugger reads and changes the core through
// EmuCore's debug calls, from inside `stopped` only.
class EmuCore;
class EmuDebugger {
 public:
  virtual ~EmuDebugger() = default;
  virtual DebugResume stopped(EmuCore& core, const DebugStop& stop) = 0;
};

// ---------------------------------------------------------------- pauses

// Where the core stopped for its pauser: before the instruction at `addr`,
// which has not run yet, with every part of the board consistent.
struct EmuPause {
  enum class Kind : std::uint8_t {
    Requested,    // requestPause: at the block start after the request
    Time,         // pauseAt: at the first block start at or after its time
    Instruction,  // an instruction watched with pauseBefore
  };
  Kind kind = Kind::Requested;
  std::uint32_t addr = 0;
  std::uint64_t hit = 0;  // Instruction: its execution this is, from 1
};

// Called on the run's thread. In `paused` the board may be saved and
// restored (Board::snapshot, Board::restore), changed, and the core's
// pending interrupt taken (EmuCore::interruptNow); the run then goes on from
// wherever the core stands.
class EmuPauser {
 public:
  virtual ~EmuPauser() = default;
  // The watched instruction at `addr` is about to run for the `hit`-th
  // time: whether to stop before it. Asked from inside the emulator: quick,
  // and it throws nothing.
  virtual bool wanted(std::uint32_t /*addr*/, std::uint64_t /*hit*/) { return true; }
  virtual void paused(EmuCore& core, const EmuPause& at) = 0;
};

struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // included
};

// A load or a store of the image, before it happens.
struct MemoryAccess {
  // The instruction that makes it when the probe asked for exact places
  // (setProbe), else the start of the block of code it lies in.
  std::uint32_t pc = 0;
  std::uint32_t addr = 0;
  unsigned size = 0;  // bytes
  bool write = false;
  // What a store writes; what a load is about to read (a device register's
  // value as its side-effect-free peek gives it).
  std::uint32_t value = 0;
  unsigned exception = 0;  // the exception whose handler runs; 0 in thread mode
  bool primask = false;
};

// Told of the image's loads and stores in the ranges it watches, on the
// run's thread; it changes nothing of the run.
class EmuProbe {
 public:
  virtual ~EmuProbe() = default;
  virtual void access(const MemoryAccess& a) = 0;
};

struct ImageFile;  // tw/board/image_file.h

class EmuCore final : public Core {
 public:
  // Reads the image at `elfPath`; throws std::runtime_error if it cannot, or
  // if it does not fit the chip's memory.
  explicit EmuCore(const std::string& elfPath, EmuOptions options = {});
  // An image already in memory; `name` stands for it in messages. Throws
  // std::runtime_error if it does not fit the chip's memory.
  EmuCore(ElfImage image, const std::string& name, EmuOptions options = {});
  // An image openImageFile read and checked: nothing is read or checked again.
  explicit EmuCore(const ImageFile& image, EmuOptions options = {});
  ~EmuCore() override;
  EmuCore(const EmuCore&) = delete;
  EmuCore& operator=(const EmuCore&) = delete;

  // Power-up from the flash vector table, until the board asks to stop.
  void run(Board& board) override;
  std::string name() const override { return "image"; }
  // The run's part of a board snapshot: registers (system registers
  // included), SRAM and everything the core keeps of the run, figures
  // included. Only while paused (EmuPauser).
  void saveState(std::unique_ptr<CoreState>& into) const override;
  void restoreState(const CoreState& state) override;
  // Goes on from the state the core is in, on the board it ran on.
  void resume(Board& board) override;

  // Pauses. The pauser is asked about the instructions watched with
  // pauseBefore and told of every pause; null for none. While a pauser
  // watches instructions or a probe watches memory, the engine is not kept
  // for another core.
  void setPauser(EmuPauser* pauser);
  // Watches the instruction at `addr` (flash or SRAM), for the runs to
  // come and the one under way; false for an address outside them.
  bool pauseBefore(std::uint32_t addr, bool on);
  // A pause at the next block start: from a board event, an event
  // listener, a probe or the pauser, during a run.
  void requestPause();
  // A pause at the first block start at or after `t`, in the run under way
  // or else the next one; it replaces the one asked for before. It adds no
  // event to the board, so it changes nothing of the run, its figures
  // included, though fast-forward may carry the core past `t` first.
  void pauseAt(Cycles t);
  // From `paused`: takes the most urgent exception that may pre-empt now,
  // before the instruction the core stopped at, as the chip would between
  // two instructions. False when none may.
  bool interruptNow();
  // The exception whose handler runs (0 in thread mode), during a run.
  unsigned currentException() const;
  // Tells `probe` of every load and store in `ranges` from the next run on
  // (and in the one under way); null for none. `exactPc` places each at its
  // own instruction, at the cost of a hook on every instruction executed.
  void setProbe(EmuProbe* probe, std::vector<AddressRange> ranges, bool exactPc = false);

  const ElfImage& image() const;
  const EmuOptions& options() const;

  // Figures of the last run.
  // Instructions the image executed, the delay loop's fast-forwarded passes
  // included; and those the emulator itself ran.
  std::uint64_t instructions() const;
  std::uint64_t emulatedInstructions() const;
  // Cycles the CPU spent (instructions, taken branches, exception entry and
  // return, fast-forwarded delay passes) and the idle cycles jumped over.
  Cycles cycles() const;
  Cycles idleCycles() const;
  std::uint64_t exceptionsTaken() const;
  // Deepest stack reached: stack top minus the lowest word of the painted
  // area above the end of static storage that was overwritten. Empty when
  // the image names no end of static storage.
  std::optional<std::uint32_t> stackDepth() const;
  // One entry per exception that ran, by exception number.
  std::vector<HandlerFigures> handlerFigures() const;

  // Memory and registers as the last run left them, for tests and reports.
  std::optional<std::uint32_t> readWord(std::uint32_t addr) const;
  std::uint32_t reg(unsigned n) const;  // r0..r15
  // Writes SRAM as a debugger would, also from a board event during a run;
  // false if the bytes do not all fall in SRAM or no run has started.
  bool writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes);

  // Debugging. With a debugger attached the next run starts halted at the
  // reset vector, and `interrupt` reading true stops the running core at the
  // next block. Events keep their simulated times: a breakpoint, a step or a
  // watchpoint changes no time the run would have had without them.
  void attach(EmuDebugger* debugger, const std::atomic<bool>* interrupt);
  // Registers in the architecture's order: r0 to r15, xPSR, MSP, PSP,
  // PRIMASK, BASEPRI, FAULTMASK, CONTROL.
  static constexpr unsigned kDebugRegisters = 23;
  std::optional<std::uint32_t> debugRegister(unsigned n) const;
  bool setDebugRegister(unsigned n, std::uint32_t value);
  // Flash and SRAM as they are; the peripheral window and the system control
  // space through the devices' side-effect-free peek. False if a byte falls
  // outside them or on no device.
  bool debugRead(std::uint32_t addr, std::span<std::uint8_t> out);
  // SRAM, and device registers as the program would write them. Flash is
  // read-only here: breakpoints take no memory writes.
  bool debugWrite(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  // Breakpoints on code in flash or SRAM; watchpoints on SRAM.
  bool setBreakpoint(std::uint32_t addr, bool on);
  bool setWatchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on);
  // The board's time; 0 before a run.
  Cycles debugNow() const;
  // Where the halted core is (during a stop only), and the board it runs
  // on, which a debugger may save and restore (Board::snapshot) during a
  // stop: the core then goes on from the restored run.
  DebugPlace debugPlace() const;
  // The same, during a pause (EmuPauser::paused).
  DebugPlace pausePlace() const;
  Board* debugBoard() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::board
