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

class EmuTarget final : public Target, public board::EmuDebugger {
 public:
  // The last `n` lines of the run's timeline; called on the run's thread.
  using EventLines = std::function<std::string(std::size_t n)>;
  explicit EmuTarget(EventLines events = {});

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
  std::string monitor(std::string_view command) override;
  std::string memoryMap() const override;

  // ---- EmuDebugger: on the run's thread
  board::DebugResume stopped(board::EmuCore& core, const board::DebugStop& stop) override;

 private:
  using Task = std::function<void(board::EmuCore&)>;
  // Runs `task` on the halted core; false when no core is halted and none
  // will be (the runs are over).
  bool onCore(const Task& task);
  // Hands the core `how` and waits for its next stop; empty once the runs
  // are over.
  std::optional<board::DebugStop> go(board::DebugResume how);
  void apply(board::EmuCore& core) const;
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
};

}  // namespace tw::gdb
