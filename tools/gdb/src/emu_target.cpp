/*
 * Lets a session on one thread inspect, change, run and rewind a core that runs on another.
 * Session calls wait until the core is halted or the runs are over, leave a task, a resume or a
 * rewind request under `mutex_`, and sleep on `changed_` until the run's thread has served it in
 * `stopped`. For going backwards, `paused` collects board snapshots as simulated time passes; a
 * reverse request restores one and runs forward again, with `rewindOn` judging each stop of that
 * search, until the wanted place is found. Fields marked as run side need no lock on the run's
 * thread, while breakpoints, watchpoints and requests are shared and are guarded by the mutex.
 */
#include "tw/gdb/emu_target.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "tw/board/chip.h"

namespace tw::gdb {

using board::DebugResume;
using board::DebugStop;

namespace {

constexpr std::string_view kHelp =
    "monitor time         simulated time of the halted core\n"
    "monitor events N     the timeline's last N lines (default 10)\n"
    "monitor reset        power-up again: a new run from the reset vector, halted there\n"
    "                     (also as monitor reset halt and monitor reset init)\n"
    "monitor halt         the core is halted whenever gdb can ask: says so\n"
    "monitor reg [DEVICE|REGISTER]\n"
    "                     device registers by name with their fields decoded (read without side\n"
    "                     effects); monitor reg DEVICE lists a device's, monitor reg REGISTER one's\n"
    "                     fields\n"
    "monitor help         this list\n";

// gdb's `load` erases flash in blocks of this size before writing it.
constexpr std::uint32_t kFlashBlock = 0x400;

// Anything but Read and Access comes out as Write, so code breakpoints must be sorted out before
// this is called, as `setBreak` does.
board::WatchKind watchKind(BreakType type) {
  return type == BreakType::Read     ? board::WatchKind::Read
         : type == BreakType::Access ? board::WatchKind::Access
                                     : board::WatchKind::Write;
}

BreakType breakType(board::WatchKind kind) {
  return kind == board::WatchKind::Read     ? BreakType::Read
         : kind == board::WatchKind::Access ? BreakType::Access
                                            : BreakType::Write;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// A stop made up for a reverse move that ends without a core stop fit to show: at a restored
// snapshot, or at the history's start.
DebugStop stepStop() {
  DebugStop s;
  s.kind = DebugStop::Kind::Step;
  return s;
}

}  // namespace

// A halt with no fault behind it leaves the switch and gets SIGTRAP; memory faults and the
// remaining faults share SIGSEGV.
int haltSignal(const DebugStop& stop) {
  switch (stop.fault) {
    case DebugStop::Fault::Bus:
      return kSigBus;
    case DebugStop::Fault::Memory:
    case DebugStop::Fault::Other:
      return kSigSegv;
    case DebugStop::Fault::Undefined:
      return kSigIll;
    case DebugStop::Fault::None:
      break;
  }
  return kSigTrap;
}

// `hardwareBreak` matters for a breakpoint alone, since the core's stop does not tell the two
// kinds apart. A halt is the one kind that carries a note for the console.
Stop toStop(const DebugStop& stop, bool hardwareBreak) {
  Stop s;
  switch (stop.kind) {
    case DebugStop::Kind::PowerUp:
      s.reason = Stop::Reason::Signal;
      s.signal = kSigTrap;
      break;
    case DebugStop::Kind::Breakpoint:
      s.reason = Stop::Reason::Breakpoint;
      s.hardware = hardwareBreak;
      break;
    case DebugStop::Kind::Step:
      s.reason = Stop::Reason::Breakpoint;
      s.step = true;
      break;
    case DebugStop::Kind::Watch:
      s.reason = Stop::Reason::Watchpoint;
      s.watchType = breakType(stop.watch);
      s.watchAddr = stop.watchAddr;
      break;
    case DebugStop::Kind::Interrupt:
      s.reason = Stop::Reason::Signal;
      s.signal = kSigInt;
      break;
    case DebugStop::Kind::Halt:
      s.reason = Stop::Reason::Signal;
      s.signal = haltSignal(stop);
      s.note = "the run halted (" + std::string(board::haltKindName(stop.halt)) + "): " + stop.what +
               (stop.final ? "; it ends when the core goes on" : "");
      break;
  }
  return s;
}

EmuTarget::EmuTarget(EventLines events) : events_(std::move(events)) {}

// ---------------------------------------------------------------- run side

void EmuTarget::beginRun() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Session calls wait for `halted_` or `over_`; with `over_` cleared they wait on until the new
  // core makes its first stop.
  over_ = false;
}

bool EmuTarget::takePowerUp() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Reading the flag clears it, so one `monitor reset` leads to one new power-up.
  return std::exchange(powerUp_, false);
}

void EmuTarget::runsOver(int exitStatus) {
  const std::lock_guard<std::mutex> lock(mutex_);
  over_ = true;
  // Waiters wake on either flag and then test `halted_` to tell a halted core from the end of the
  // runs, so it must be false here.
  halted_ = false;
  exitStatus_ = exitStatus;
  changed_.notify_all();
}

void EmuTarget::apply(board::EmuCore& core) const {
  // Works from copies, so that the mutex is not held during the calls into the core.
  std::map<std::uint32_t, BreakKinds> breaks;
  std::vector<Watch> watches;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    breaks = breaks_;
    watches = watches_;
  }
  for (const auto& [addr, count] : breaks) {
    core.setBreakpoint(addr, true);
  }
  for (const Watch& w : watches) {
    core.setWatchpoint(w.addr, w.length, w.kind, true);
  }
}

DebugResume EmuTarget::stopped(board::EmuCore& core, const DebugStop& stop) {
  DebugStop shown = stop;
  // A new core shares no past with the last one: a search under way, its breakpoint and the
  // furthest place reached are dropped before the history starts again. `place_` must be set
  // before `startHistory`, which stores it with the first snapshot.
  if (stop.kind == DebugStop::Kind::PowerUp) {
    apply(core);  // a new core: what gdb set holds for it too
    rewind_.reset();
    tempBreak_ = false;
    atBegin_ = false;
    frontier_ = {};
    place_ = core.debugPlace();
    if (history_) {
      startHistory(core);
    }
  } else if (rewind_) {
    // While the search goes on, the core leaves again without `halted_` being set, so the session
    // sees none of the stops in between. When it ends, `rewindOn` has set `place_` and, where
    // needed, replaced `shown`.
    if (const auto how = rewindOn(core, stop, shown)) {
      return *how;  // a search of the history goes on
    }
  } else {
    place_ = core.debugPlace();
  }
  // The maximum keeps the furthest place when a search ends earlier; `inPast` compares the two to
  // refuse changes there.
  frontier_ = std::max(frontier_, place_);
  lastStop_ = core.debugNow();
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = shown;
  halted_ = true;
  changed_.notify_all();
  for (;;) {
    // Tasks are served before a rewind, a resume or the session's end, so requests already queued
    // still find the core halted.
    changed_.wait(lock, [this] { return !tasks_.empty() || resume_ || sessionEnd_ || rewindWanted_; });
    while (!tasks_.empty()) {
      auto [task, done] = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs, because tasks such as those of `setBreak` take
      // the same mutex and would deadlock. It is taken again before the flag is set, which lives
      // on the stack of the waiting `onCore`.
      lock.unlock();
      task(core);
      lock.lock();
      *done = true;
      changed_.notify_all();
    }
    if (rewindWanted_) {
      const bool step = *rewindWanted_;
      rewindWanted_.reset();
      // `rewindStart` locks the mutex itself when it sets the search's breakpoint.
      lock.unlock();
      const auto how = rewindStart(core, step);
      lock.lock();
      if (how) {
        halted_ = false;
        return *how;
      }
      // Nothing lies before this place, so the core never left: `halted_` is still true, and a new
      // `stop_` is what wakes `reverse`, which had cleared the old one.
      stop_ = stepStop();
      changed_.notify_all();
      continue;
    }
    if (resume_) {
      const DebugResume how = *resume_;
      resume_.reset();
      halted_ = false;
      return how;
    }
    // Checked last, and not cleared: a later stop without other requests gets the same answer at
    // once.
    if (sessionEnd_) {
      halted_ = false;
      return *sessionEnd_ == Session::End::Detached ? DebugResume::Detach : DebugResume::Kill;
    }
  }
}

void EmuTarget::paused(board::EmuCore& core, const board::EmuPause& at) {
  if (at.kind != board::EmuPause::Kind::Time || !history_) {
    return;
  }
  const board::DebugPlace place = core.pausePlace();
  if (rewind_ && rewind_->approaching) {
    // Close snapshots on the way to where a reverse step ends, so that the
    // steps to it start near it.
    if (place < rewind_->to) {
      takeSnapshot(core, place);
    }
    // Has to follow `takeSnapshot`, which asks for a pause at the ordinary, wider interval; this
    // call replaces it with the close one.
    core.pauseAt(core.debugNow() + rewind_->closeStep);
    return;
  }
  takeSnapshot(core, place);
}

// ------------------------------------------------------- going backwards

void EmuTarget::startHistory(board::EmuCore& core) {
  snapshots_.clear();
  core.setPauser(this);
  takeSnapshot(core, place_);
}

// Drops the snapshot whose loss leaves the smallest gap for its age: recent
// history stays dense, older history sparser. The first, where the history
// starts, and the last stay.
EmuTarget::Snapshot EmuTarget::thinOne() {
  // Each inner snapshot is rated by the gap its loss would leave, divided by its age. With blocks
  // at 0, 10, 20, 90 and 100, the ratings are 20/101, 80/91 and 80/81, so the one at 10 goes. The
  // 1 added to the age keeps the divisor above zero when blocks are equal. At least three
  // snapshots are needed for an inner one to exist.
  const board::Cycles newest = snapshots_.back().place.block;
  std::size_t drop = 1;
  double best = 0;
  for (std::size_t k = 1; k + 1 < snapshots_.size(); ++k) {
    const auto gap = static_cast<double>(snapshots_[k + 1].place.block - snapshots_[k - 1].place.block);
    const auto age = static_cast<double>(newest - snapshots_[k - 1].place.block + 1);
    if (k == 1 || gap / age < best) {
      best = gap / age;
      drop = k;
    }
  }
  Snapshot s = std::move(snapshots_[drop]);
  snapshots_.erase(snapshots_.begin() + static_cast<std::ptrdiff_t>(drop));
  return s;
}

board::Cycles EmuTarget::nextSnapshotAfter(board::Cycles now) const {
  // After a step back in time `now` may lie before the last stop, and the run then counts as zero
  // long. The fixed 2 ms holds for the first 128 ms since that stop; after 1.28 s the snapshots
  // are 20 ms apart.
  const board::Cycles run = now > lastStop_ ? now - lastStop_ : 0;
  return now + std::max(kSnapshotInterval, run / kSnapshotShare);
}

void EmuTarget::takeSnapshot(board::EmuCore& core, const board::DebugPlace& place) {
  Snapshot s;
  // No thinning during a search: `Rewind::from` is an index into this vector, and a removal below
  // it would make it point at another snapshot. The excess is removed in `rewindEnd`.
  while (!rewind_ && snapshots_.size() >= kMaxSnapshots) {
    s = thinOne();  // its storage, for the new one
  }
  core.debugBoard()->snapshot(s.state);
  s.place = place;
  snapshots_.push_back(std::move(s));
  nextSnapshot_ = nextSnapshotAfter(core.debugNow());
  core.pauseAt(nextSnapshot_);
}

// Puts the board back to snapshot `index`, which stays in the list as its last entry, so the same
// index can be used to go back again. The next pause is worked out after the restore, since
// simulated time has changed with it.
void EmuTarget::goBack(board::EmuCore& core, std::size_t index) {
  board::Board& b = *core.debugBoard();
  // What the outputs heard stays heard: the run goes through it again.
  b.events().heardAll();
  b.restore(snapshots_[index].state);
  // Later snapshots are off the run's line; the run takes them again.
  snapshots_.erase(snapshots_.begin() + static_cast<std::ptrdiff_t>(index) + 1, snapshots_.end());
  nextSnapshot_ = nextSnapshotAfter(core.debugNow());
  core.pauseAt(nextSnapshot_);
}

bool EmuTarget::qualifies(board::EmuCore& core, const DebugStop& stop) const {
  if (stop.kind == DebugStop::Kind::Watch) {
    return true;
  }
  if (stop.kind != DebugStop::Kind::Breakpoint) {
    return false;
  }
  // The search's own breakpoint is not in `breaks_`, so a stop there does not count as a hit.
  const std::lock_guard<std::mutex> lock(mutex_);
  return breaks_.contains(core.debugPlace().pc);
}

bool EmuTarget::inPast() const { return place_ < frontier_; }

std::optional<DebugResume> EmuTarget::rewindStart(board::EmuCore& core, bool step) {
  atBegin_ = false;
  std::optional<std::size_t> from;
  // The snapshots are ordered, so the loop ends on the last one strictly before the present place;
  // one taken exactly here would give nothing to go back over.
  for (std::size_t i = 0; i < snapshots_.size() && snapshots_[i].place < place_; ++i) {
    from = i;
  }
  if (!from) {
    atBegin_ = true;  // nothing lies before: the history starts here
    return std::nullopt;
  }
  rewind_ = Rewind{.step = step, .to = place_, .from = *from};
  if (!step) {
    return rewindSegment(core);
  }
  // A reverse step does not single-step from this snapshot, which may be far away: it first runs
  // at full speed to `to`, leaving closer snapshots behind. The pause is set after `goBack`, which
  // sets a wider one.
  rewind_->approaching = true;
  rewind_->closeStep = closeStepFor(place_.block - snapshots_[*from].place.block);
  goBack(core, *from);
  core.pauseAt(core.debugNow() + rewind_->closeStep);
  setTempBreak(core);
  return DebugResume::Continue;
}

board::Cycles EmuTarget::closeStepFor(board::Cycles distance) {
  // For a distance of 2 ms the first round takes snapshots about 31 us apart. The next starts from
  // one of those, and 31/64 us falls below the floor, so 20 us is used and the rounds end.
  return std::max(kCloseInterval, distance / kCloseShare);
}

std::optional<DebugResume> EmuTarget::rewindSegment(board::EmuCore& core) {
  Rewind& w = *rewind_;
  goBack(core, w.from);
  w.counting = true;
  w.counted = 0;
  w.seen = 0;
  // A continue needs a breakpoint to stop it at the end of the stretch; single steps stop after
  // each instruction and are compared with `to` anyway.
  if (!w.step) {
    setTempBreak(core);
  }
  return w.step ? DebugResume::Step : DebugResume::Continue;
}

// A breakpoint of the search's own where its stretch ends.
void EmuTarget::setTempBreak(board::EmuCore& core) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The core holds one breakpoint per address. Where gdb has its own, that one ends the stretch,
  // and `tempBreak_` stays false so that it is not removed later.
  if (!breaks_.contains(rewind_->to.pc) && !tempBreak_) {
    tempBreak_ = core.setBreakpoint(rewind_->to.pc, true);
  }
}

void EmuTarget::dropTempBreak(board::EmuCore& core) {
  if (tempBreak_) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!breaks_.contains(rewind_->to.pc)) {
      core.setBreakpoint(rewind_->to.pc, false);
    }
  }
  tempBreak_ = false;
}

void EmuTarget::rewindEnd(board::EmuCore& core) {
  // Comes before the reset, because the address of the breakpoint is read from `rewind_`.
  dropTempBreak(core);
  rewind_.reset();
  // What the search added beyond the bound goes now.
  if (snapshots_.size() > kMaxSnapshots) {
    Snapshot last = std::move(snapshots_.back());
    snapshots_.pop_back();
    while (snapshots_.size() >= kMaxSnapshots) {
      thinOne();
    }
    snapshots_.push_back(std::move(last));
  }
}

// Takes each stop of the search through its phases: the approach of a reverse step, a counting
// pass up to `to`, and a second pass to the last stop counted. A returned value sends the core on;
// an empty one means the search is over, with `place_` set and `rewind_` gone.
std::optional<DebugResume> EmuTarget::rewindOn(board::EmuCore& core, const DebugStop& stop,
                                               DebugStop& shown) {
  Rewind& w = *rewind_;
  const board::DebugPlace here = core.debugPlace();
  const DebugResume on = w.step ? DebugResume::Step : DebugResume::Continue;
  if (stop.kind == DebugStop::Kind::Interrupt) {
    rewindEnd(core);  // Ctrl-C: the search stops where it is
    place_ = here;
    return std::nullopt;
  }
  // The extra step over the access has been made, so the hit remembered from before it is what
  // gets reported, at the place after it.
  if (w.watched) {
    shown = *w.watched;
    rewindEnd(core);
    place_ = here;
    return std::nullopt;
  }
  if (w.approaching) {
    // A final halt counts as arrival even short of `to`, since the run ends if the core goes on
    // from there.
    if (here < w.to && !(stop.kind == DebugStop::Kind::Halt && stop.final)) {
      return DebugResume::Continue;
    }
    // The approach has added snapshots, so the nearest one before `to` must be looked up again.
    for (std::size_t i = 0; i < snapshots_.size() && snapshots_[i].place < w.to; ++i) {
      w.from = i;
    }
    if (w.closeStep > kCloseInterval) {
      // Another round, closer, from the last snapshot before.
      w.closeStep = closeStepFor(w.to.block - snapshots_[w.from].place.block);
      goBack(core, w.from);
      core.pauseAt(core.debugNow() + w.closeStep);
      return DebugResume::Continue;
    }
    // There: the steps start from the last snapshot before.
    w.approaching = false;
    dropTempBreak(core);
    return rewindSegment(core);
  }
  // For a step, each stop counts, whatever its kind; for a continue, just gdb's breakpoints and
  // the watchpoints do.
  const bool counts = w.step || qualifies(core, stop);
  if (w.counting) {
    // Stops strictly before `to` are counted; the one at `to` is where gdb began and must not be
    // found again.
    if (here < w.to && !(stop.kind == DebugStop::Kind::Halt && stop.final)) {
      if (counts) {
        ++w.counted;
      }
      return on;
    }
    if (w.counted == 0) {
      if (w.step || w.from == 0) {
        // The snapshot itself is the place before; or nothing was hit
        // since the history's start.
        atBegin_ = !w.step;
        // Back first: the bound restored after it may move the snapshots.
        goBack(core, w.from);
        // Read between the two calls: `goBack` keeps this index valid, while `rewindEnd` may thin
        // the list.
        place_ = snapshots_[w.from].place;
        rewindEnd(core);
        shown = stepStop();
        return std::nullopt;
      }
      // Nothing since that snapshot: a stretch twice as long, to the same
      // end. It ends at the stop gdb began from, whose breakpoint the run
      // meets again; a snapshot's place, taken at a pause, it may run past.
      w.span *= 2;
      // The reach grows by doubling and stops at the first snapshot: from index 10 the search goes
      // to 8, then 4, then 0.
      w.from = w.from > w.span ? w.from - w.span : 0;
      return rewindSegment(core);
    }
    // The number of stops is now known, but the core has passed them. The same stretch is run
    // again until that many are seen: with three counted, the third is the last before `to`. This
    // rests on the restored board repeating its run exactly.
    w.counting = false;
    goBack(core, w.from);
    return on;
  }
  if (counts) {
    ++w.seen;
  }
  if (w.seen < w.counted) {
    return on;
  }
  // The search is not over yet: the core makes one more step to complete the access, and the next
  // call reports the hit.
  if (stop.kind == DebugStop::Kind::Watch) {
    w.watched = stop;
    return DebugResume::Step;
  }
  shown = w.step ? stepStop() : stop;
  rewindEnd(core);
  place_ = here;
  return std::nullopt;
}

// ------------------------------------------------------------ session side

void EmuTarget::sessionEnded(Session::End how) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sessionEnd_ = how;
  changed_.notify_all();
}

Stop EmuTarget::currentStop() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return halted_ || over_; });
  if (!halted_ || !stop_) {
    Stop s;
    s.reason = Stop::Reason::Exited;
    s.exitCode = exitStatus_;
    return s;
  }
  return toStop(*stop_, false);
}

bool EmuTarget::runsAreOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return halted_ || over_; });
  return !halted_;
}

// Tasks may capture the caller's locals by reference, because this does not return before the task
// has run. A caller must not hold `mutex_`.
bool EmuTarget::onCore(const Task& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return halted_ || over_; });
  if (!halted_) {
    return false;
  }
  bool done = false;
  tasks_.emplace_back(task, &done);
  changed_.notify_all();
  changed_.wait(lock, [&done] { return done; });
  return true;
}

std::optional<DebugStop> EmuTarget::go(DebugResume how) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return halted_ || over_; });
  if (!halted_) {
    return std::nullopt;
  }
  // The old stop is cleared first: `halted_` stays true until the core picks up the request, and
  // the wait below would otherwise end at once with the stop before it.
  stop_.reset();
  resume_ = how;
  changed_.notify_all();
  changed_.wait(lock, [this] { return (stop_.has_value() && halted_) || over_; });
  if (!stop_ || !halted_) {
    return std::nullopt;
  }
  return stop_;
}

std::uint32_t EmuTarget::readRegister(unsigned n) {
  std::uint32_t v = 0;
  // Reads as zero when the core does not give the register or the runs are over.
  onCore([&](board::EmuCore& core) { v = core.debugRegister(n).value_or(0); });
  return v;
}

// Behind the furthest point reached, the run goes forward again only as it
// went: a change there would make a run other than the one the outputs
// have heard, so it is refused. A change at that point starts the history
// again from there.
void EmuTarget::historyFrom(board::EmuCore& core) {
  if (history_) {
    snapshots_.clear();
    takeSnapshot(core, place_);
  }
}

bool EmuTarget::writeRegister(unsigned n, std::uint32_t value) {
  bool ok = false;
  onCore([&](board::EmuCore& core) {
    // The check for the past is made inside the task because the places it compares belong to the
    // run's thread.
    ok = !inPast() && core.setDebugRegister(n, value);
    if (ok) {
      historyFrom(core);
    }
  });
  return ok;
}

bool EmuTarget::readMemory(std::uint32_t addr, std::span<std::uint8_t> out) {
  bool ok = false;
  onCore([&](board::EmuCore& core) { ok = core.debugRead(addr, out); });
  return ok;
}

bool EmuTarget::writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  bool ok = false;
  onCore([&](board::EmuCore& core) {
    ok = !inPast() && core.debugWrite(addr, bytes);
    // An empty write changes nothing, so the history is kept.
    if (ok && !bytes.empty()) {
      historyFrom(core);
    }
  });
  return ok;
}

bool EmuTarget::setBreak(BreakType type, std::uint32_t addr, std::uint32_t length, bool insert) {
  if (type == BreakType::Software || type == BreakType::Hardware) {
    // Bit 0 marks Thumb code and is not part of the address: 0x08000101 and 0x08000100 are one
    // breakpoint.
    addr &= ~1U;
    bool ok = false;
    onCore([&](board::EmuCore& core) {
      // Idempotent, as the protocol asks: a packet sent again changes
      // nothing, and one z removes what any number of Z of its type set.
      const std::lock_guard<std::mutex> lock(mutex_);
      // Creates the entry if there is none. A failed insert, or a removal of something never set,
      // leaves it with neither kind, and the check at the end erases it again.
      BreakKinds& c = breaks_[addr];
      bool& set = type == BreakType::Hardware ? c.hardware : c.software;
      if (insert) {
        ok = set || core.setBreakpoint(addr, true);
        set = set || ok;
      } else {
        ok = true;  // removing what is not there is no error
        set = false;
      }
      // The core's breakpoint goes once neither kind wants it: with both set at an address,
      // removing the software one leaves the core stopping there for the hardware one.
      if (!c.software && !c.hardware) {
        core.setBreakpoint(addr, false);
        breaks_.erase(addr);
      }
    });
    return ok;
  }
  const board::WatchKind kind = watchKind(type);
  bool ok = false;
  onCore([&](board::EmuCore& core) {
    ok = core.setWatchpoint(addr, length, kind, insert);
    if (!ok) {
      return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // A watchpoint is identified by address, length and kind together. Recording each once keeps
    // `watches_` free of duplicates when a packet is repeated.
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
      return w.addr == addr && w.length == length && w.kind == kind;
    });
    if (insert && it == watches_.end()) {
      watches_.push_back(Watch{addr, length, kind});
    } else if (!insert && it != watches_.end()) {
      watches_.erase(it);
    }
  });
  return ok;
}

bool EmuTarget::insertBreak(BreakType type, std::uint32_t addr, std::uint32_t length) {
  return setBreak(type, addr, length, true);
}

bool EmuTarget::removeBreak(BreakType type, std::uint32_t addr, std::uint32_t length) {
  return setBreak(type, addr, length, false);
}

Stop EmuTarget::resume(bool step, const std::atomic<bool>& /*interrupt*/) {
  // The core watches the channel's interrupt flag itself, given at attach.
  const std::optional<DebugStop> stop = go(step ? DebugResume::Step : DebugResume::Continue);
  if (!stop) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Stop s;
    s.reason = Stop::Reason::Exited;
    s.exitCode = exitStatus_;
    return s;
  }
  return toSessionStop(*stop);
}

Stop EmuTarget::reverse(bool step) {
  std::optional<DebugStop> stop;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return halted_ || over_; });
    if (halted_) {
      // Same handshake as in `go`: the old stop is cleared before the request is made, so that the
      // wait ends with the search's result.
      stop_.reset();
      rewindWanted_ = step;
      changed_.notify_all();
      changed_.wait(lock, [this] { return (stop_.has_value() && halted_) || over_; });
    }
    if (!stop_ || !halted_) {
      Stop s;
      s.reason = Stop::Reason::Exited;
      s.exitCode = exitStatus_;
      return s;
    }
    stop = stop_;
  }
  return toSessionStop(*stop);
}

Stop EmuTarget::toSessionStop(const DebugStop& stop) {
  bool hardware = false;
  if (stop.kind == DebugStop::Kind::Breakpoint) {
    // Must come before the lock, since `readRegister` goes through `onCore`, which takes the same
    // mutex.
    const std::uint32_t pc = readRegister(kRegPc) & ~1U;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = breaks_.find(pc);
    // Where both kinds are set at the address, the stop is reported as a software breakpoint.
    hardware = it != breaks_.end() && !it->second.software;
  }
  Stop s = toStop(stop, hardware);
  const std::lock_guard<std::mutex> lock(mutex_);
  s.historyBegin = atBegin_;
  return s;
}

std::string EmuTarget::monitor(std::string_view command) {
  const std::string line = trim(command);
  // Without a space the whole line is the word and `rest` is empty; `events  20` gives `events`
  // and `20`.
  const std::string word = line.substr(0, line.find(' '));
  const std::string rest = trim(std::string_view(line).substr(word.size()));
  if (word == "help" || word.empty()) {
    return std::string(kHelp);
  }
  if (word == "time") {
    std::string out;
    if (!onCore([&](board::EmuCore& core) {
          const board::Cycles t = core.debugNow();
          char buf[96];
          std::snprintf(buf, sizeof buf, "simulated time %.9f s (%llu bus cycles)\n", board::toSeconds(t),
                        static_cast<unsigned long long>(t));
          out = buf;
        })) {
      return "the run is over\n";
    }
    return out;
  }
  if (word == "events") {
    std::size_t n = 10;
    if (!rest.empty()) {
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      // The end pointer must reach the end of the text, which refuses `10x`; a minus sign is
      // refused by the unsigned parse.
      if (ec != std::errc() || ptr != rest.data() + rest.size()) {
        throw std::invalid_argument("monitor events takes a count of lines, got '" + rest + "'");
      }
    }
    std::string out;
    if (!onCore([&](board::EmuCore& /*core*/) { out = events_ ? events_(n) : std::string(); })) {
      return "the run is over\n";
    }
    return out.empty() ? std::string("no events yet\n") : out;
  }
  if (word == "reg") {
    // Names are checked here, on the session's thread: an unknown one is
    // the session's error, not the run's.
    const RegisterView::Selection selection = registers_.select(rest);
    std::string out;
    if (!onCore([&](board::EmuCore& core) {
          out = registers_.show(selection, [&core](std::uint32_t addr, unsigned bytes) {
            std::uint8_t b[4] = {};
            std::optional<std::uint32_t> v;
            // Registers wider than four bytes come back empty. Bytes not read stay zero, so a
            // two-byte read of 34 12 gives 0x1234.
            if (bytes <= sizeof b && core.debugRead(addr, std::span(b, bytes))) {
              v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                  std::uint32_t{b[3]} << 24;
            }
            return v;
          });
        })) {
      return "the run is over\n";
    }
    return out;
  }
  if (word == "halt" && rest.empty()) {
    return "the core is halted\n";
  }
  if (word == "reset" && (rest.empty() || rest == "halt" || rest == "init")) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return halted_ || over_; });
      if (!halted_) {
        return "the run is over\n";
      }
      // Set before the core is released, so that `takePowerUp` finds it once the run has ended.
      // `go` then sleeps across the gap between the runs until the new core reports its power-up.
      powerUp_ = true;
    }
    const auto stop = go(DebugResume::PowerUp);
    return stop ? "power-up again: halted at the reset vector\n" : "the run is over\n";
  }
  throw std::invalid_argument("unknown monitor command '" + line + "'; monitor help lists them");
}

std::string EmuTarget::memoryMap() const {
  // The flash entry makes gdb's `load` erase and program by blocks instead of writing memory
  // directly. Peripherals and system registers are listed as ram because gdb by default refuses
  // addresses outside the map.
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\"?>\n"
                "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                "<memory-map>\n"
                "  <memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">\n"
                "    <property name=\"blocksize\">0x%x</property>\n"
                "  </memory>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "</memory-map>\n",
                board::chip::kFlashBase, board::chip::kFlashSize, kFlashBlock, board::chip::kSramBase,
                board::chip::kSramSize, board::chip::kPeriphBase, board::chip::kPeriphSize,
                board::chip::kScsBase, board::chip::kScsSize);
  return buf;
}

}  // namespace tw::gdb
