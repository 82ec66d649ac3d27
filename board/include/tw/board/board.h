// The virtual board: bus, time, interrupt controller, device models, the
// radio module, the host PC's receiver and the external event line. Both ways
// of running firmware (the host build, the emulated image) drive it through
// a Core.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tw/board/bus.h"
#include "tw/board/events.h"
#include "tw/board/host_pc.h"
#include "tw/board/nvic.h"
#include "tw/board/peripherals.h"
#include "tw/board/radio_module.h"
#include "tw/board/scb.h"
#include "tw/board/scheduler.h"
#include "tw/board/signals.h"
#include "tw/board/snapshot.h"
#include "tw/board/wiring.h"

namespace tw::board {

struct BoardConfig {
  PeripheralConfig peripherals;
  ModuleConfig module;
  std::uint64_t seed = 1;
  // A foreground poll of one register (or a software wait) that shows no
  // change for this long is reported as a hang.
  Cycles hangAfter = ms(5000);
  // Resume after CyHalt's breakpoint, as a debugger would; otherwise the
  // breakpoint halts the run.
  bool resumeBreakpoints = false;
};

// Halts of one kind with the same cause and code (a resumed breakpoint in a
// loop, a fault handler that returns to the faulting load) are one record:
// `t` is the first, `lastT` the last of `count`.
struct HaltRecord {
  HaltKind kind = HaltKind::Hang;
  Cycles t = 0;
  std::string what;        // readable cause
  std::uint32_t code = 0;  // breakpoint reason, error code or fault address
  std::uint64_t count = 1;
  Cycles lastT = 0;
  std::string where{};  // the code it happened in (ev::Halt::where) the first time
};

// Distinct records a run keeps; halts at further places are counted in one
// record per kind, so a run's record of its halts stays small however long
// it runs.
inline constexpr std::size_t kMaxHaltRecords = 100;

// Stray accesses at one place (model, address, width and direction) are one
// record: the first is an event, the others are counted.
struct StrayRecord {
  Cycles t = 0;
  ev::StrayAccess first;
  std::uint64_t count = 1;
  Cycles lastT = 0;
};

// Places with stray accesses a run keeps records of; accesses at further
// places are only counted.
inline constexpr std::size_t kMaxStrayRecords = 100;

// Exited: the program ended the run itself (semihosting's exit call).
enum class StopReason : std::uint8_t { Duration, Halt, Requested, Returned, Exited };

struct RunResult {
  StopReason reason = StopReason::Duration;
  Cycles endTime = 0;
  std::vector<HaltRecord> halts;
  std::vector<StrayRecord> strays;
  std::uint64_t straysElsewhere = 0;  // at places beyond the records
  // The status the program ended the run with (StopReason::Exited).
  std::optional<std::int32_t> exitStatus{};
};

// A write to a register that holds bits of more than one block, with the
// global interrupt mask as the core had it.
struct SharedWrite {
  Cycles t = 0;
  std::uint32_t addr = 0;
  std::uint8_t value = 0;
  bool masked = false;  // PRIMASK set at the write
  // ... and held since the read of this read-modify-write (true for a write
  // that follows no read).
  bool maskedSinceRead = true;
  bool guarded() const { return masked && maskedSinceRead; }
};

class Board;

// Runs firmware on a board: the host build or the emulated image.
class Core {
 public:
  virtual ~Core() = default;
  // Runs from power-up until the board asks to stop; returns normally or by
  // the board's stop exception.
  virtual void run(Board& board) = 0;
  // What runs the firmware, for summaries and messages ("host", "image").
  virtual std::string name() const = 0;
  // The core's part of Board::snapshot and Board::restore, and the run
  // going on from a restored state until the board asks to stop. A core
  // that cannot hold its run as a value keeps these, which throw
  // std::logic_error: the host build runs the firmware on the calling
  // thread's own stack.
  virtual void saveState(std::unique_ptr<CoreState>& into) const;
  virtual void restoreState(const CoreState& state);
  virtual void resume(Board& board);
};

// Thrown from a core's next bus access (or time step) once the run is to
// end; it unwinds the firmware's frames back to Board::run.
struct RunStopped {};

class Board {
 public:
  explicit Board(BoardConfig config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // As given, but for the module's settings, which the module took over
  // (module().config()).
  const BoardConfig& config() const { return config_; }
  Scheduler& sched() { return sched_; }
  Bus& bus() { return bus_; }
  Nvic& nvic() { return nvic_; }
  SystemControl& scb() { return scb_; }
  EventBus& events() { return events_; }
  Peripherals& peripherals() { return *peripherals_; }
  // Every device model's register table on the bus: the system control
  // space's, then the peripheral window's.
  std::vector<RegisterFile*> registerFiles();
  RadioModule& module() { return *module_; }
  HostPc& hostPc() { return *hostPc_; }
  Pin& pin(PinId id);
  SerialLine& line(PinId id);
  void observe(SignalObserver* o);
  Cycles now() const { return sched_.now(); }

  // Global interrupt mask as the core sees it.
  bool primask() const { return primask_; }
  void setPrimask(bool masked) {
    if (primask_ && !masked) {
      ++unmaskings_;
    }
    primask_ = masked;
  }

  // Every write to a shared register (Peripherals::sharedRegisters) so far.
  // One that is not guarded is also reported as a violation.
  const std::vector<SharedWrite>& sharedWrites() const { return sharedWrites_; }

  // A rising edge on ExIsr at time t, held high for `width`.
  void scheduleEdge(Cycles t, Cycles width = us(10));

  // Runs `core` from power-up for at most `duration` cycles.
  RunResult run(Core& core, Cycles duration);

  // The whole board and its core's run as they are, into `into`, which
  // keeps its storage from one snapshot to the next. Only during a run, at
  // a point where the core can save it: the emulated CPU's pauses
  // (EmuPauser), between two instructions.
  void snapshot(BoardSnapshot& into);
  // Back to `s`: every model, the scheduler's queue, the random streams,
  // the event count and the core's run as they were, so that the run goes
  // on exactly as it did from there. `s` must come from this board's
  // current run and lie on its line: taken before any snapshot restored
  // since, or that very one. Snapshots taken after `s` are off the line
  // from then on. Throws std::logic_error otherwise.
  void restore(const BoardSnapshot& s);
  // Goes on from where restore (or a run that ended) left the board, until
  // it asks to stop again: the duration of the run that took the snapshot
  // still holds.
  RunResult resume(Core& core);
  // Random choices drawn so far in this run.
  std::uint64_t randomDraws() const;
  // Every random stream as `seed` makes it, for a run whose choices are
  // all still to come: throws std::logic_error once one has been drawn.
  void reseed(std::uint64_t seed);
  // Ends the run at the core's next bus access.
  void requestStop(StopReason reason);
  bool stopRequested() const { return stopRequested_; }
  // Throws RunStopped when a stop is requested.
  void checkStop() const {
    if (stopRequested_) {
      throw RunStopped{};
    }
  }
  // Records a halt, hang or fault and, unless `stop` is false, stops the run.
  // Only the first of a record's halts is an event.
  void halt(HaltKind kind, std::string what, std::uint32_t code, bool stop = true);
  // Tells where the CPU is, for the first halt of a record; the core that
  // runs sets it (nothing unsets it but the next run).
  using Locator = std::function<std::string()>;
  void setLocator(Locator locator) { locator_ = std::move(locator); }
  // "CYREG_B1_UDB09_ST (0x40011094)", or the bare address where no register is.
  std::string describeAddress(std::uint32_t addr) const;
  const std::vector<HaltRecord>& halts() const { return halts_; }
  // Records a breach of a model's contract (the radio module's, the chip's)
  // with the bytes involved; the run goes on, and its verdict fails unless
  // the scenario expects violations.
  void violation(std::string what, std::vector<std::uint8_t> bytes = {});
  // Records an access that a device model's register table does not take;
  // the first at its place is an event. The run goes on, and its verdict
  // fails unless the scenario expects stray accesses.
  void strayAccess(const ev::StrayAccess& access);
  const std::vector<StrayRecord>& strays() const { return strays_; }

  // What a test image asks of the host through semihosting, where the core
  // offers it: text for the host's console, and the end of the run with the
  // program's exit status.
  using ConsoleSink = std::function<void(std::string_view text)>;
  void setConsole(ConsoleSink sink) { console_ = std::move(sink); }
  void consoleWrite(std::string_view text) const {
    if (console_ && events_.fresh()) {
      console_(text);
    }
  }
  void exitRun(std::int32_t status) {
    exitStatus_ = status;
    requestStop(StopReason::Exited);
  }

 private:
  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
  RunResult finishRun(Core& core, bool fromPowerUp);
  Pin& makePin(PinId id, bool level);
  void sharedAccess(const SharedRegister& reg, bool write, std::uint8_t value);

  BoardConfig config_;
  Scheduler sched_;
  Bus bus_;
  Nvic nvic_;
  SystemControl scb_{nvic_};
  SysTick sysTick_{sched_, nvic_};
  EventBus events_;
  std::vector<std::unique_ptr<Pin>> pins_;
  std::vector<std::unique_ptr<SignalObserver>> observers_;  // each observer behind EventBus::fresh
  SerialLine tx1_{PinId::Tx1};
  SerialLine rx1_{PinId::Rx1};
  SerialLine pcTx_{PinId::PcTx};
  std::unique_ptr<Peripherals> peripherals_;
  std::unique_ptr<RadioModule> module_;
  std::unique_ptr<HostPc> hostPc_;
  bool primask_ = false;
  std::uint64_t unmaskings_ = 0;  // times PRIMASK was cleared
  // Shared registers read since their last write: was the mask set then,
  // and how often had it been cleared by then.
  struct SharedRead {
    bool masked = false;
    std::uint64_t unmaskings = 0;
  };
  std::map<std::uint32_t, SharedRead> sharedReads_;
  std::vector<SharedWrite> sharedWrites_;
  bool stopRequested_ = false;
  StopReason stopReason_ = StopReason::Duration;
  Scheduler::EventId endEvent_ = 0;
  std::vector<HaltRecord> halts_;
  Locator locator_;
  // Index into halts_ by kind, code and cause.
  std::map<std::tuple<HaltKind, std::uint32_t, std::string>, std::size_t> haltIndex_;
  std::vector<StrayRecord> strays_;
  // Index into strays_ by model, address, width and direction.
  std::map<std::tuple<std::string, std::uint32_t, unsigned, bool>, std::size_t> strayIndex_;
  std::uint64_t straysElsewhere_ = 0;
  // The core of the run under way, and the snapshots on its line, oldest
  // first, by number.
  Core* core_ = nullptr;
  std::uint64_t snapshotsTaken_ = 0;
  std::vector<std::uint64_t> line_;
  ConsoleSink console_;
  std::optional<std::int32_t> exitStatus_;
};

}  // namespace tw::board
