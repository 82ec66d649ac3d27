// The emulated CPU as gdb's target. The session runs on a thread of its own,
// the board's run on the thread that started it; the halted core serves the
// session's requests on the run's thread, so the board is never touched from
// two threads, and nothing of it moves while gdb looks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tw/board/emu_core.h"
#include "tw/gdb/register_view.h"
#include "tw/gdb/session.h"
#include "tw/gdb/target.h"

namespace tw::gdb {

// Names a halt of the run for gdb: SIGTRAP for a bkpt or a hang, SIGBUS for
// a bus error, SIGSEGV for a memory fault or a lockup, SIGILL for an
// undefined instruction.
int haltSignal(const board::DebugStop& stop);
// The stop as the session reports it.
Stop toStop(const board::DebugStop& stop, bool hardwareBreak);

// How far back gdb can take the core: a snapshot of the board every
// kSnapshotInterval of simulated time, or, the longer the core has run since
// it last stopped, a kSnapshotShare of that time, so that a long `continue`
// takes a few hundred snapshots, not one every 2 ms (each also cuts
// fast-forward's jumps short); at most kMaxSnapshots of them, the old ones
// thinned out as new ones come.
inline constexpr board::Cycles kSnapshotInterval = board::ms(2);
inline constexpr board::Cycles kSnapshotShare = 64;
inline constexpr std::size_t kMaxSnapshots = 200;
// Where a reverse step ends is found by steps from a snapshot this close.
inline constexpr board::Cycles kCloseInterval = board::us(20);
// Each round of a reverse step's approach takes snapshots this many times
// closer than the last.
inline constexpr board::Cycles kCloseShare = 64;

class EmuTarget final : public Target, public board::EmuDebugger, public board::EmuPauser {
 public:
  // The last `n` lines of the run's timeline; called on the run's thread.
  using EventLines = std::function<std::string(std::size_t n)>;
  explicit EmuTarget(EventLines events = {});
  // Snapshots for running backwards, unless off (a run that counts
  // coverage cannot go back). Before the first run.
  void keepHistory(bool on) { history_ = on; }

  // ---- run side: the thread that runs the board
  // A run is about to start (the core attached to this target).
  void beginRun();
  // True, once, when the run just ended was ended by `monitor reset`.
  bool takePowerUp();
  // No run follows: a resume waiting on one gets the exit status.
  void runsOver(int exitStatus);

  // ---- session side
  // The session is over; a halted core goes on as `how` says (detached: to
  // its end without the debugger; otherwise the run ends).
  void sessionEnded(Session::End how);
  // Once the core is halted (or the runs are over): what `?` answers a
  // client that comes next, and whether the runs are over.
  Stop currentStop();
  bool runsAreOver();
  // ---- Target
  std::uint32_t readRegister(unsigned n) override;
  bool writeRegister(unsigned n, std::uint32_t value) override;
  bool readMemory(std::uint32_t addr, std::span<std::uint8_t> out) override;
  bool writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) override;
  bool insertBreak(BreakType type, std::uint32_t addr, std::uint32_t length) override;
  bool removeBreak(BreakType type, std::uint32_t addr, std::uint32_t length) override;
  Stop resume(bool step, const std::atomic<bool>& interrupt) override;
  bool canReverse() const override { return history_; }
  Stop reverse(bool step) override;
  std::string monitor(std::string_view command) override;
  std::string memoryMap() const override;

  // ---- EmuDebugger: on the run's thread
  board::DebugResume stopped(board::EmuCore& core, const board::DebugStop& stop) override;
  // ---- EmuPauser: the snapshots, on the run's thread
  void paused(board::EmuCore& core, const board::EmuPause& at) override;

 private:
  using Task = std::function<void(board::EmuCore&)>;
  // Runs `task` on the halted core; false when no core is halted and none
  // will be (the runs are over).
  bool onCore(const Task& task);
  // Hands the core `how` and waits for its next stop; empty once the runs
  // are over.
  std::optional<board::DebugStop> go(board::DebugResume how);
  void apply(board::EmuCore& core) const;
  Stop toSessionStop(const board::DebugStop& stop);

  // ---- going backwards, on the run's thread
  struct Snapshot {
    board::BoardSnapshot state;
    board::DebugPlace place;
  };
  // A search of the history for where a reverse step or continue ends: from
  // a snapshot forward to `to`, counting the stops that qualify (every step,
  // or every breakpoint and watchpoint hit); then from the snapshot again
  // to the last of them.
  struct Rewind {
    bool step = false;
    board::DebugPlace to;
    std::size_t from = 0;
    bool counting = true;
    std::uint64_t counted = 0;
    std::uint64_t seen = 0;
    // How many snapshots back the stretch searched reaches.
    std::size_t span = 1;
    // A reverse step first runs on to `to`, taking snapshots `closeStep`
    // apart; rounds of ever closer ones until they are kCloseInterval apart,
    // so that neither the snapshots nor the steps after them grow with the
    // distance from the last snapshot.
    bool approaching = false;
    board::Cycles closeStep = 0;
    // The watchpoint hit found, reported once its access is done: gdb
    // steps back over the access to show the value from before it.
    std::optional<board::DebugStop> watched{};
  };
  void takeSnapshot(board::EmuCore& core, const board::DebugPlace& place);
  void startHistory(board::EmuCore& core);
  void goBack(board::EmuCore& core, std::size_t index);
  // The next move of a search, or empty once it has ended where the core
  // now stands (`stop` is then what the session is told).
  std::optional<board::DebugResume> rewindStart(board::EmuCore& core, bool step);
  std::optional<board::DebugResume> rewindSegment(board::EmuCore& core);
  std::optional<board::DebugResume> rewindOn(board::EmuCore& core, const board::DebugStop& stop,
                                             board::DebugStop& shown);
  void rewindEnd(board::EmuCore& core);
  void setTempBreak(board::EmuCore& core);
  void dropTempBreak(board::EmuCore& core);
  Snapshot thinOne();
  board::Cycles nextSnapshotAfter(board::Cycles now) const;
  static board::Cycles closeStepFor(board::Cycles distance);
  bool qualifies(board::EmuCore& core, const board::DebugStop& stop) const;
  bool inPast() const;
  void historyFrom(board::EmuCore& core);
  bool setBreak(BreakType type, std::uint32_t addr, std::uint32_t length, bool insert);

  EventLines events_;
  RegisterView registers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Task, bool*>> tasks_;
  std::optional<board::DebugResume> resume_;
  std::optional<board::DebugStop> stop_;  // the core's latest stop, for the session
  bool halted_ = false;
  bool over_ = false;
  bool powerUp_ = false;
  int exitStatus_ = 0;
  std::optional<Session::End> sessionEnd_;

  // What gdb set, applied again to the core of each new run. Breakpoints of
  // both kinds share the core's one per address.
  struct BreakKinds {
    bool software = false;
    bool hardware = false;
  };
  std::map<std::uint32_t, BreakKinds> breaks_;
  struct Watch {
    std::uint32_t addr;
    std::uint32_t length;
    board::WatchKind kind;
  };
  std::vector<Watch> watches_;

  // Run side only.
  bool history_ = true;
  std::vector<Snapshot> snapshots_;  // oldest first, all on the run's line
  board::Cycles nextSnapshot_ = 0;
  board::Cycles lastStop_ = 0;  // simulated time of the core's last stop for gdb
  board::DebugPlace place_;     // of the stop the session sees
  board::DebugPlace frontier_;  // the furthest the run has gone
  std::optional<Rewind> rewind_;
  std::optional<bool> rewindWanted_;  // step or continue, asked by the session
  bool tempBreak_ = false;            // the search's own breakpoint at its end
  bool atBegin_ = false;              // the stop the session sees is the history's start
};

}  // namespace tw::gdb
