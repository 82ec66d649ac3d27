// One run of the firmware on the virtual board under a scenario.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/emu_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/expectations.h"
#include "tw/sim/firmware_symbols.h"
#include "tw/sim/scenario.h"
#include "tw/sim/stats.h"

namespace tw::sim {

// Makes the core that runs the firmware on a freshly built board: the host
// build or the image on the emulated CPU.
using CoreFactory = std::function<std::unique_ptr<board::Core>(board::Board&)>;

// A core that runs another and adds something around its runs (--coverage
// records the registers they touch): the run's figures are the other's.
class CoreWrapper : public board::Core {
 public:
  virtual const board::Core& wrapped() const = 0;
};

// The host build of the firmware; an empty path takes the default library.
CoreFactory hostFirmwareCore(std::string libraryPath = {});

// `image` on the emulated CPU: every core runs what was read when the image
// was opened (board::openImageFile), without reading or checking it again.
CoreFactory imageCore(std::shared_ptr<const board::ImageFile> image,
                      const board::EmuOptions& options = tarnwickOptions());
// The emulated CPU that a core of imageCore runs (or `core` itself, if it is
// one); null for any other core, a CoreWrapper's included: what it adds
// around a run is not part of a board snapshot.
board::EmuCore* emulatedCpu(board::Core& core);

// The same with a debugger attached: each run starts halted at the reset
// vector, and `interrupt` stops the running core.
CoreFactory debuggedImageCore(std::shared_ptr<const board::ImageFile> image, const board::EmuOptions& options,
                              board::EmuDebugger& debugger, const std::atomic<bool>& interrupt);

// What the emulated CPU reports of a run of the image.
struct ImageFigures {
  std::string path;
  bool skip = true;
  std::uint64_t instructions = 0;  // executed, fast-forwarded delay passes included
  std::uint64_t emulated = 0;      // run one by one by the emulator
  Cycles cycles = 0;               // spent by the CPU
  Cycles idleCycles = 0;           // jumped over while idle
  std::uint64_t exceptions = 0;
  std::optional<std::uint32_t> stackDepth;
  std::vector<board::HandlerFigures> handlers;
};

// Something that follows a run as it happens: the timeline, the event log,
// the waveform dump, the progress line.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The board is built, nothing has run yet.
  virtual void onStart(board::Board& /*board*/) {}
  virtual void onEvent(const board::Event& /*e*/) {}
  // The run is over; expectations follow.
  virtual void onEnd(Cycles /*end*/) {}
  virtual void onExpect(const ExpectResult& /*r*/, Cycles /*t*/) {}
};

// How long one run goes on, and the seed of its random choices.
struct DurationAndSeed {
  Cycles duration = kDefaultDuration;
  std::uint64_t seed = 1;
};

// The scenario's duration and seed, or `duration` and `seed` where given.
DurationAndSeed durationAndSeedFor(const Scenario& s, std::optional<Cycles> duration,
                                   std::optional<std::uint64_t> seed);

board::BoardConfig boardConfigFor(const Scenario& s, const DurationAndSeed& run);

// Schedules the scenario's edges on a board made for it, their jitter drawn
// from the board's seed.
void scheduleEdges(board::Board& board, const Scenario& s);

struct RunOutcome {
  board::RunResult result;
  RunStats stats;
  std::vector<ExpectResult> expectations;
  double wallSeconds = 0;
  std::string coreName;
  // Set when the image ran on the emulated CPU.
  std::optional<ImageFigures> image;
  // The stop signal (stop_signals.h) that cut the run short, or 0. Such a
  // run is not judged: `expectations` is empty.
  int interrupted = 0;

  bool allHeld() const;
};

// What the emulated CPU of a core of imageCore (wrapped or not) reports of
// its last run; empty for any other core.
std::optional<ImageFigures> imageFiguresOf(const board::Core& core);

// Builds the board, runs the core from power-up for the duration (or until a
// halt), then checks the expectations, unless a stop signal cut it short. Throws std::exception when the run
// cannot start (a setting the board refuses, a firmware that cannot load).
// Ends `out`, whose result and wall time are set, as every run ends: the
// core's figures, the counts, the observers told, the expectations judged
// unless a signal cut the run short.
void finishOutcome(RunOutcome& out, const Scenario& s, const board::Core& core, board::Board& board,
                   Recorder& recorder, const std::vector<RunObserver*>& observers);

RunOutcome runScenario(const Scenario& s, const DurationAndSeed& run, const CoreFactory& makeCore,
                       const std::vector<RunObserver*>& observers);

}  // namespace tw::sim
