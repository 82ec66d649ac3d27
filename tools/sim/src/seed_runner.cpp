// Seeds run one after another on one board: the first from power-up, with
// pauses that keep a snapshot of the latest point before its first random
// choice; the others from that snapshot, with their own seed's streams.
#include "tw/sim/seed_runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "tw/board/emu_core.h"

namespace tw::sim {

namespace {

// How far apart the first run looks for its last point before a random
// choice: a snapshot costs microseconds, a long run of them adds up, so the
// step grows with the time run.
constexpr Cycles kLookStep = board::ms(20);

const std::vector<RunObserver*> kNoObservers;

}  // namespace

struct SeedRunner::Shared final : board::EmuPauser {
  std::unique_ptr<board::Board> board;
  std::unique_ptr<board::Core> core;
  Recorder recorder;
  // The snapshot and the recorder as they were when it was taken.
  board::BoardSnapshot start;
  Recorder atStart;
  bool looking = true;
  // Those of the run under way.
  const std::vector<RunObserver*>* observers = &kNoObservers;

  void paused(board::EmuCore& emu, const board::EmuPause& /*at*/) override {
    if (!looking) {
      return;
    }
    if (board->randomDraws() != 0) {
      looking = false;
      return;
    }
    board->snapshot(start);
    atStart = recorder;
    const Cycles now = board->now();
    emu.pauseAt(now + std::max(kLookStep, now / 8));
  }

  // As runScenario ends a run.
  RunOutcome outcome(const Scenario& s, const board::RunResult& result, double wall) {
    RunOutcome out;
    out.result = result;
    out.wallSeconds = wall;
    out.coreName = core->name();
    finishOutcome(out, s, *core, *board, recorder, *observers);
    return out;
  }
};

SeedRunner::SeedRunner(const Scenario& s, std::optional<Cycles> duration, CoreFactory makeCore, bool share)
    : scenario_(s),
      duration_(duration),
      makeCore_(std::move(makeCore)),
      // The snapshot would hold the first seed's edges, scheduled at power-up.
      share_(share && !edgesJitter(s.edges)) {}

SeedRunner::~SeedRunner() = default;

RunOutcome SeedRunner::run(std::uint64_t seed, const std::vector<RunObserver*>& observers) {
  lastShared_ = false;
  const DurationAndSeed settings = durationAndSeedFor(scenario_, duration_, seed);
  if (!share_) {
    return runScenario(scenario_, settings, makeCore_, observers);
  }
  if (shared_) {
    Shared& sh = *shared_;
    sh.observers = &observers;
    for (RunObserver* o : observers) {
      o->onStart(*sh.board);
    }
    const auto wallStart = std::chrono::steady_clock::now();
    sh.board->restore(sh.start);
    sh.board->reseed(seed);
    sh.recorder = sh.atStart;
    const board::RunResult result = sh.board->resume(*sh.core);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    lastShared_ = true;
    RunOutcome out = sh.outcome(scenario_, result, wall);
    sh.observers = &kNoObservers;
    return out;
  }
  auto sh = std::make_unique<Shared>();
  sh->board = std::make_unique<board::Board>(boardConfigFor(scenario_, settings));
  scheduleEdges(*sh->board, scenario_);
  Shared* self = sh.get();
  sh->observers = &observers;
  sh->board->events().listen([self](const board::Event& e) {
    self->recorder.onEvent(e);
    for (RunObserver* o : *self->observers) {
      o->onEvent(e);
    }
  });
  sh->core = makeCore_(*sh->board);
  for (RunObserver* o : observers) {
    o->onStart(*sh->board);
  }
  board::EmuCore* emu = emulatedCpu(*sh->core);
  if (emu != nullptr && emu->options().coverage != nullptr) {
    emu = nullptr;  // its run cannot be saved
  }
  if (emu != nullptr) {
    emu->setPauser(self);
    emu->pauseAt(0);
  }
  const auto wallStart = std::chrono::steady_clock::now();
  const board::RunResult result = sh->board->run(*sh->core, settings.duration);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  RunOutcome out = sh->outcome(scenario_, result, wall);
  sh->observers = &kNoObservers;
  // A run cut short by a stop is not the whole run the snapshot needs.
  if (emu != nullptr && !sh->start.empty() && out.interrupted == 0 &&
      result.reason != board::StopReason::Requested) {
    sh->looking = false;
    shared_ = std::move(sh);
  }
  return out;
}

}  // namespace tw::sim
