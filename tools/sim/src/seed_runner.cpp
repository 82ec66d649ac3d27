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

}  // namespace

struct SeedRunner::Shared final : board::EmuPauser {
  std::unique_ptr<board::Board> board;
  std::unique_ptr<board::Core> core;
  Recorder recorder;
  // The snapshot and the recorder as they were when it was taken.
  board::BoardSnapshot start;
  Recorder atStart;
  bool looking = true;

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

  RunOutcome outcome(const Scenario& s, const board::RunResult& result, double wall) {
    RunOutcome out;
    out.result = result;
    out.wallSeconds = wall;
    out.coreName = core->name();
    out.image = imageFiguresOf(*core);
    recorder.finish(result);
    recorder.finishModule(board->module());
    out.stats = recorder.stats();
    out.expectations = evaluateAll(s.expect, out.stats);
    return out;
  }
};

SeedRunner::SeedRunner(const Scenario& s, std::optional<Cycles> duration, CoreFactory makeCore, bool share)
    : scenario_(s), duration_(duration), makeCore_(std::move(makeCore)), share_(share) {}

SeedRunner::~SeedRunner() = default;

RunOutcome SeedRunner::run(std::uint64_t seed) {
  lastShared_ = false;
  const DurationAndSeed settings = durationAndSeedFor(scenario_, duration_, seed);
  if (!share_) {
    return runScenario(scenario_, settings, makeCore_, {});
  }
  if (shared_) {
    Shared& sh = *shared_;
    const auto wallStart = std::chrono::steady_clock::now();
    sh.board->restore(sh.start);
    sh.board->reseed(seed);
    sh.recorder = sh.atStart;
    const board::RunResult result = sh.board->resume(*sh.core);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    lastShared_ = true;
    return sh.outcome(scenario_, result, wall);
  }
  auto sh = std::make_unique<Shared>();
  sh->board = std::make_unique<board::Board>(boardConfigFor(scenario_, settings));
  for (const auto& [at, width] : expandEdges(scenario_.edges)) {
    sh->board->scheduleEdge(at, width);
  }
  Shared* self = sh.get();
  sh->board->events().listen([self](const board::Event& e) { self->recorder.onEvent(e); });
  sh->core = makeCore_(*sh->board);
  board::EmuCore* emu = emulatedCpu(*sh->core);
  if (emu != nullptr) {
    emu->setPauser(self);
    emu->pauseAt(0);
  }
  const auto wallStart = std::chrono::steady_clock::now();
  const board::RunResult result = sh->board->run(*sh->core, settings.duration);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  RunOutcome out = sh->outcome(scenario_, result, wall);
  if (emu != nullptr && !sh->start.empty()) {
    sh->looking = false;
    shared_ = std::move(sh);
  }
  return out;
}

}  // namespace tw::sim
