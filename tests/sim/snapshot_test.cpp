// The board saved and restored on the image: a run that goes back to a
// snapshot again and again, and on from there, makes the run it would have
// made without them, event for event and cycle for cycle, on every scenario
// of the repository, with fast-forward and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenario_runs.h"
#include "tw/board/board.h"
#include "tw/board/emu_core.h"
#include "tw/board/host_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/firmware_symbols.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"
#include "tw/sim/seed_runner.h"

namespace tw::sim::testing {
namespace {

using board::Board;
using board::BoardSnapshot;
using board::Cycles;
using board::EmuCore;
using board::EmuPause;
using board::Event;

// Without fast-forward every instruction runs: the runs stop here.
constexpr Cycles kNoSkipLimit = board::ms(6000);

// Everything a run of the image leaves that a restore could get wrong.
struct Outcome {
  std::vector<Event> events;
  board::RunResult result;
  std::uint64_t instructions = 0;
  std::uint64_t emulated = 0;
  Cycles cycles = 0;
  Cycles idle = 0;
  std::uint64_t exceptions = 0;
  std::vector<board::HandlerFigures> handlers;
  std::optional<std::uint32_t> stackDepth;
  std::vector<std::uint32_t> sram;
  std::vector<std::uint8_t> hostBytes;
  std::uint64_t fired = 0;
};

// At each of `points` (times): a snapshot, a run on for `ahead`, then back
// to the snapshot and on. When the run has ended, back once more to the
// last snapshot taken, and on to the end again.
class Rewinder final : public board::EmuPauser {
 public:
  Rewinder(Board& board, EmuCore& core, std::vector<Event>& events, std::vector<Cycles> points, Cycles ahead)
      : board_(board), core_(core), events_(events), points_(std::move(points)), ahead_(ahead) {
    snapshots_.resize(points_.size());
    core_.pauseAt(points_.front());
  }

  void paused(EmuCore& /*core*/, const EmuPause& at) override {
    ASSERT_EQ(at.kind, EmuPause::Kind::Time);
    if (rewindTo_) {
      // Back: the run since the snapshot never happened.
      const BoardSnapshot& s = snapshots_[*rewindTo_];
      board_.restore(s);
      events_.resize(s.events());
      EXPECT_EQ(board_.now(), s.time());
      rewindTo_.reset();
      ++rewinds;
      if (taken_ < points_.size()) {
        core_.pauseAt(points_[taken_]);
      }
      return;
    }
    const std::size_t i = taken_++;
    ASSERT_LT(i, snapshots_.size());
    EXPECT_GE(board_.now(), points_[i]);
    board_.snapshot(snapshots_[i]);
    EXPECT_EQ(snapshots_[i].events(), events_.size());
    last_ = i;
    rewindTo_ = i;
    core_.pauseAt(board_.now() + ahead_);
  }

  // After the run ended: the last snapshot, and on to the end once more.
  board::RunResult again() {
    if (!last_) {
      return {};
    }
    const BoardSnapshot& s = snapshots_[*last_];
    board_.restore(s);
    events_.resize(s.events());
    ++rewinds;
    return board_.resume(core_);
  }

  unsigned rewinds = 0;

 private:
  Board& board_;
  EmuCore& core_;
  std::vector<Event>& events_;
  std::vector<Cycles> points_;
  Cycles ahead_;
  std::vector<BoardSnapshot> snapshots_;
  std::size_t taken_ = 0;
  std::optional<std::size_t> rewindTo_;
  std::optional<std::size_t> last_;
};

enum class Mode { Plain, Rewinding };

Outcome runImage(const Scenario& s, bool skip, Mode mode, unsigned* rewinds = nullptr) {
  DurationAndSeed run = durationAndSeedFor(s, std::nullopt, std::nullopt);
  if (!skip) {
    run.duration = std::min(run.duration, kNoSkipLimit);
  }
  Board board(boardConfigFor(s, run));
  scheduleEdges(board, s);
  Outcome out;
  board.events().listen([&out](const Event& e) { out.events.push_back(e); });
  EmuCore core(TW_IMAGE_PATH, tarnwickOptions(skip));
  std::unique_ptr<Rewinder> rewinder;
  if (mode == Mode::Rewinding) {
    const Cycles d = run.duration;
    rewinder = std::make_unique<Rewinder>(board, core, out.events,
                                          std::vector<Cycles>{d / 5, d / 2, d * 4 / 5}, d / 10);
    core.setPauser(rewinder.get());
  }
  out.result = board.run(core, run.duration);
  if (rewinder) {
    const board::RunResult first = out.result;
    out.result = rewinder->again();
    if (out.result.endTime == 0) {
      out.result = first;  // no snapshot was reached: the run halted first
    }
    if (rewinds != nullptr) {
      *rewinds = rewinder->rewinds;
    }
  }
  out.instructions = core.instructions();
  out.emulated = core.emulatedInstructions();
  out.cycles = core.cycles();
  out.idle = core.idleCycles();
  out.exceptions = core.exceptionsTaken();
  out.handlers = core.handlerFigures();
  out.stackDepth = core.stackDepth();
  for (std::uint32_t a = board::chip::kSramBase; a < board::chip::kSramBase + board::chip::kSramSize;
       a += 4) {
    out.sram.push_back(core.readWord(a).value_or(0));
  }
  for (const board::HostByte& b : board.hostPc().received()) {
    out.hostBytes.push_back(b.value);
  }
  out.fired = board.sched().fired();
  return out;
}

void expectSame(const Outcome& want, const Outcome& got) {
  ASSERT_EQ(got.events.size(), want.events.size());
  for (std::size_t i = 0; i < want.events.size(); ++i) {
    ASSERT_EQ(got.events[i], want.events[i]) << "event " << i << " of " << want.events.size();
  }
  EXPECT_EQ(got.result.reason, want.result.reason);
  EXPECT_EQ(got.result.endTime, want.result.endTime);
  ASSERT_EQ(got.result.halts.size(), want.result.halts.size());
  for (std::size_t i = 0; i < want.result.halts.size(); ++i) {
    EXPECT_EQ(got.result.halts[i].what, want.result.halts[i].what);
    EXPECT_EQ(got.result.halts[i].count, want.result.halts[i].count);
    EXPECT_EQ(got.result.halts[i].lastT, want.result.halts[i].lastT);
  }
  EXPECT_EQ(got.result.strays.size(), want.result.strays.size());
  EXPECT_EQ(got.instructions, want.instructions);
  EXPECT_EQ(got.emulated, want.emulated);
  EXPECT_EQ(got.cycles, want.cycles);
  EXPECT_EQ(got.idle, want.idle);
  EXPECT_EQ(got.exceptions, want.exceptions);
  ASSERT_EQ(got.handlers.size(), want.handlers.size());
  for (std::size_t i = 0; i < want.handlers.size(); ++i) {
    EXPECT_EQ(got.handlers[i].name, want.handlers[i].name);
    EXPECT_EQ(got.handlers[i].runs, want.handlers[i].runs);
    EXPECT_EQ(got.handlers[i].totalInstructions, want.handlers[i].totalInstructions);
    EXPECT_EQ(got.handlers[i].medianInstructions, want.handlers[i].medianInstructions);
  }
  EXPECT_EQ(got.stackDepth, want.stackDepth);
  EXPECT_TRUE(got.sram == want.sram) << "SRAM differs at the end";
  EXPECT_EQ(got.hostBytes, want.hostBytes);
}

struct RestoreCase {
  ScenarioCase scenario;
  bool skip = true;
  friend void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.scenario.name << (c.skip ? " skip" : " no-skip");
  }
};

std::vector<RestoreCase> restoreCases() {
  std::vector<RestoreCase> out;
  for (const ScenarioCase& c : repositoryScenarios()) {
    out.push_back({c, true});
    out.push_back({c, false});
  }
  return out;
}

class SnapshotRestore : public ::testing::TestWithParam<RestoreCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH)) << "build the arm preset first: " << TW_IMAGE_PATH;
  }
};

TEST_P(SnapshotRestore, ARunThatGoesBackToItsSnapshotsEndsAsOneThatNeverDid) {
  const Scenario s = loadCase(GetParam().scenario);
  const Outcome plain = runImage(s, GetParam().skip, Mode::Plain);
  unsigned rewinds = 0;
  const Outcome rewound = runImage(s, GetParam().skip, Mode::Rewinding, &rewinds);
  // Runs that halt early reach fewer points; every other run goes back four
  // times.
  if (plain.result.halts.empty()) {
    EXPECT_EQ(rewinds, 4U);
  }
  expectSame(plain, rewound);
}

std::string restoreCaseName(const ::testing::TestParamInfo<RestoreCase>& info) {
  std::string n = info.param.scenario.name + (info.param.skip ? "_skip" : "_no_skip");
  std::replace_if(
      n.begin(), n.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) == 0; }, '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SnapshotRestore, ::testing::ValuesIn(restoreCases()), restoreCaseName);

// Snapshots used where they cannot hold.
class Misuse final : public board::EmuPauser {
 public:
  explicit Misuse(Board& b) : board(b) {}
  void paused(EmuCore& /*core*/, const EmuPause& /*at*/) override {
    ++pauses;
    if (pauses == 1) {
      board.snapshot(first);
      board.snapshot(second);
      board.restore(first);
      // Taken after `first`, which has been restored since.
      EXPECT_THROW(board.restore(second), std::logic_error);
      board.restore(first);  // the one restored stays on the line
    } else {
      Board other;
      EXPECT_THROW(other.restore(first), std::logic_error);
    }
  }
  Board& board;
  BoardSnapshot first;
  BoardSnapshot second;
  unsigned pauses = 0;
};

TEST(Snapshot, IsRefusedOffItsLineOnAnotherBoardAndOnTheHostBuild) {
  const Scenario s = defaultScenario();
  const DurationAndSeed run{board::ms(4000), 1};
  Board board(boardConfigFor(s, run));
  EmuCore core(TW_IMAGE_PATH, tarnwickOptions());
  Misuse misuse(board);
  core.setPauser(&misuse);
  board.sched().at(board::ms(500), [&core] { core.requestPause(); });
  board.sched().at(board::ms(3500), [&core] { core.requestPause(); });
  board.run(core, run.duration);
  EXPECT_EQ(misuse.pauses, 2U);

  // Outside a run, and on a core that cannot hold its run.
  BoardSnapshot none;
  EXPECT_THROW(Board().snapshot(none), std::logic_error);
  Board host;
  board::HostFirmware firmware(host);
  host.sched().at(board::ms(1), [&] {
    BoardSnapshot s2;
    EXPECT_THROW(host.snapshot(s2), std::logic_error);
    host.requestStop(board::StopReason::Requested);
  });
  host.run(firmware, board::ms(10));
}

TEST(Snapshot, ReseedsOnlyARunThatHasDrawnNothing) {
  // The example's bit rate is drawn as the module is made.
  const Scenario example = loadScenarioFile(std::string(TW_SCENARIO_DIR) + "/example.yaml");
  Board drawn(boardConfigFor(example, {board::ms(10), 1}));
  EXPECT_GT(drawn.randomDraws(), 0U);
  EXPECT_THROW(drawn.reseed(2), std::logic_error);
  const Scenario mix = loadScenarioFile(std::string(TW_SCENARIO_DIR) + "/answer_faults_mix.yaml");
  Board fresh(boardConfigFor(mix, {board::ms(10), 1}));
  EXPECT_EQ(fresh.randomDraws(), 0U);
  EXPECT_NO_THROW(fresh.reseed(2));
  EXPECT_EQ(fresh.config().seed, 2U);
}

// Seeds that start from the snapshot taken before the first seed's first
// random choice end exactly as runs from power-up: the module's drawn
// delays and faults come from their own seed, the core's figures and the
// recorder's counts from their own run.
TEST(Snapshot, SeedsStartedFromTheSharedPrefixEndAsRunsFromPowerUp) {
  Scenario s = loadScenarioFile(std::string(TW_SCENARIO_DIR) + "/answer_faults_mix.yaml");
  const std::optional<Cycles> duration = board::ms(8000);
  const CoreFactory image = imageCore(board::openImageFile(TW_IMAGE_PATH));
  SeedRunner shared(s, duration, image, true);
  SeedRunner alone(s, duration, image, false);
  unsigned sharedStarts = 0;
  std::set<std::vector<std::uint8_t>> distinct;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RunOutcome a = alone.run(seed);
    EXPECT_FALSE(alone.lastShared());
    const RunOutcome b = shared.run(seed);
    sharedStarts += shared.lastShared() ? 1U : 0U;
    EXPECT_EQ(b.result.reason, a.result.reason);
    EXPECT_EQ(b.result.endTime, a.result.endTime);
    EXPECT_EQ(b.stats.frames, a.stats.frames);
    EXPECT_EQ(b.stats.refusals, a.stats.refusals);
    EXPECT_EQ(b.stats.packets, a.stats.packets);
    EXPECT_EQ(b.stats.pulseLengths, a.stats.pulseLengths);
    EXPECT_EQ(b.stats.hostBytes, a.stats.hostBytes);
    EXPECT_EQ(b.stats.moduleRegisters, a.stats.moduleRegisters);
    EXPECT_EQ(b.stats.unsolicitedBytes, a.stats.unsolicitedBytes);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(b.image->instructions, a.image->instructions);
    EXPECT_EQ(b.image->cycles, a.image->cycles);
    EXPECT_EQ(b.image->exceptions, a.image->exceptions);
    ASSERT_EQ(b.expectations.size(), a.expectations.size());
    for (std::size_t i = 0; i < a.expectations.size(); ++i) {
      EXPECT_EQ(b.expectations[i].got, a.expectations[i].got) << a.expectations[i].name;
    }
    // What the host port shows, with the refusals and delays of the seed.
    std::vector<std::uint8_t> mark = a.stats.hostBytes;
    mark.push_back(static_cast<std::uint8_t>(a.stats.refusals));
    mark.push_back(static_cast<std::uint8_t>(a.stats.frames));
    distinct.insert(mark);
  }
  // Every seed after the first started from the snapshot, and the seeds did
  // differ: a snapshot that kept the first seed's streams would show.
  EXPECT_EQ(sharedStarts, 5U);
  EXPECT_GT(distinct.size(), 1U);
}

// Jittered edges are scheduled at power-up from the seed, so a snapshot of
// the first seed's prefix holds that seed's edges: every seed starts afresh,
// with the edges of its own.
TEST(Snapshot, SeedsOfJitteredEdgesStartFromPowerUp) {
  const Scenario s = parseScenario(
      "duration: 300ms\nedges:\n  - {at: 20ms, every: 40ms, count: 6, jitter: 30ms}\n", "jitter.yaml");
  const CoreFactory image = imageCore(board::openImageFile(TW_IMAGE_PATH));
  SeedRunner shared(s, std::nullopt, image, true);
  SeedRunner alone(s, std::nullopt, image, false);
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RunOutcome a = alone.run(seed);
    const RunOutcome b = shared.run(seed);
    EXPECT_FALSE(shared.lastShared());
    EXPECT_EQ(b.stats.edges, a.stats.edges);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(b.image->cycles, a.image->cycles);
    EXPECT_EQ(b.image->exceptions, a.image->exceptions);
  }
}

}  // namespace
}  // namespace tw::sim::testing
