/*
 * Makes the cores a run can use and takes one scenario through a board to its outcome. A core
 * comes from a factory, called once the board exists. runScenario configures the board, schedules
 * the edges, passes each event to the recorder and then to the observers, and runs the core for
 * the chosen duration. finishOutcome then closes the statistics, tells the observers the end and
 * evaluates the expectations, in that order. For an emulated image the outcome also carries the
 * CPU's figures, found even when other cores wrap it.
 */
#include "tw/sim/runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "tw/board/host_core.h"
#include "tw/sim/stop_signals.h"

namespace tw::sim {

// The factory keeps its own copy of the path, so it can be called again for a fresh core on
// another board.
CoreFactory hostFirmwareCore(std::string libraryPath) {
  return [path = std::move(libraryPath)](board::Board& b) -> std::unique_ptr<board::Core> {
    return std::make_unique<board::HostFirmware>(b, path);
  };
}

namespace {

// The emulated CPU together with the file it runs, so that the run's figures
// can name it.
class ImageCore final : public board::Core {
 public:
  ImageCore(const board::ImageFile& image, board::EmuOptions options)
      : path_(image.path), emu_(image, std::move(options)) {}
  void run(board::Board& board) override { emu_.run(board); }
  void saveState(std::unique_ptr<board::CoreState>& into) const override { emu_.saveState(into); }
  void restoreState(const board::CoreState& state) override { emu_.restoreState(state); }
  void resume(board::Board& board) override { emu_.resume(board); }
  board::EmuCore& emu() { return emu_; }
  // Both are handed on by address, so the debugger and the flag must outlive the core.
  void attach(board::EmuDebugger& debugger, const std::atomic<bool>& interrupt) {
    emu_.attach(&debugger, &interrupt);
  }
  std::string name() const override { return emu_.name(); }

  ImageFigures figures() const {
    ImageFigures f;
    f.path = path_;
    f.skip = emu_.options().skip;
    f.instructions = emu_.instructions();
    f.emulated = emu_.emulatedInstructions();
    f.cycles = emu_.cycles();
    f.idleCycles = emu_.idleCycles();
    f.exceptions = emu_.exceptionsTaken();
    f.stackDepth = emu_.stackDepth();
    f.handlers = emu_.handlerFigures();
    return f;
  }

 private:
  std::string path_;
  board::EmuCore emu_;
};

}  // namespace

// Peels off wrappers until a core that is none remains, so the figures are found at whatever depth
// the image core sits. Another kind of core, such as host firmware, gives nothing.
std::optional<ImageFigures> imageFiguresOf(const board::Core& core) {
  const board::Core* ran = &core;
  while (const auto* w = dynamic_cast<const CoreWrapper*>(ran)) {
    ran = &w->wrapped();
  }
  if (const auto* image = dynamic_cast<const ImageCore*>(ran)) {
    return image->figures();
  }
  return std::nullopt;
}

// Accepts an image core or a bare emulated CPU. Unlike imageFiguresOf it does not look inside
// wrappers, and it gives null for them unless they are one of these two themselves.
board::EmuCore* emulatedCpu(board::Core& core) {
  auto* image = dynamic_cast<ImageCore*>(&core);
  return image != nullptr ? &image->emu() : dynamic_cast<board::EmuCore*>(&core);
}

// The factory shares ownership of the image and copies the options, so the caller may let go of
// both.
CoreFactory imageCore(std::shared_ptr<const board::ImageFile> image, const board::EmuOptions& options) {
  return [image = std::move(image), options](board::Board& /*board*/) -> std::unique_ptr<board::Core> {
    return std::make_unique<ImageCore>(*image, options);
  };
}

// The debugger and the flag are captured by reference and must outlive the factory and its cores.
// They are attached before the core is handed over, so the run has them from its start.
CoreFactory debuggedImageCore(std::shared_ptr<const board::ImageFile> image, const board::EmuOptions& options,
                              board::EmuDebugger& debugger, const std::atomic<bool>& interrupt) {
  return [image = std::move(image), options, &debugger,
          &interrupt](board::Board& /*board*/) -> std::unique_ptr<board::Core> {
    auto core = std::make_unique<ImageCore>(*image, options);
    core->attach(debugger, interrupt);
    return core;
  };
}

// The caller's choice goes first, then the scenario's value, and for the duration a default last.
// A scenario with seed 5 run with a chosen seed of 9 uses 9.
DurationAndSeed durationAndSeedFor(const Scenario& s, std::optional<Cycles> duration,
                                   std::optional<std::uint64_t> seed) {
  DurationAndSeed r;
  r.duration = duration.value_or(s.duration.value_or(kDefaultDuration));
  r.seed = seed.value_or(s.seed);
  return r;
}

board::BoardConfig boardConfigFor(const Scenario& s, const DurationAndSeed& run) {
  board::BoardConfig c;
  c.module = s.module;
  c.module.packets = expandPackets(s.packets);
  c.peripherals = s.peripherals;
  c.resumeBreakpoints = s.resumeBreakpoints;
  c.seed = run.seed;
  // Without a value in the scenario, the board configuration's own default stays.
  if (s.hangAfter) {
    c.hangAfter = *s.hangAfter;
  }
  return c;
}

// True for an empty list as well, so an interrupted run, which has no results, must be told apart
// by its interrupted field.
bool RunOutcome::allHeld() const {
  return std::all_of(expectations.begin(), expectations.end(), [](const ExpectResult& r) { return r.ok; });
}

void scheduleEdges(board::Board& board, const Scenario& s) {
  // The seed is the one boardConfigFor took from the run, so repeating a run with its seed repeats
  // the jitter of its edges.
  for (const auto& [at, width] : expandEdges(s.edges, board.config().seed)) {
    board.scheduleEdge(at, width);
  }
}

RunOutcome runScenario(const Scenario& s, const DurationAndSeed& run, const CoreFactory& makeCore,
                       const std::vector<RunObserver*>& observers) {
  board::Board board(boardConfigFor(s, run));
  scheduleEdges(board, s);
  Recorder recorder;
  // Listening starts before the core is made, so what happens while it is built is heard too. The
  // observers follow in list order, which lets the caller put a stopping observer first.
  board.events().listen([&](const board::Event& e) {
    recorder.onEvent(e);
    for (RunObserver* o : observers) {
      o->onEvent(e);
    }
  });
  std::unique_ptr<board::Core> core = makeCore(board);
  for (RunObserver* o : observers) {
    o->onStart(board);
  }

  RunOutcome out;
  out.coreName = core->name();
  // Only the run itself is timed, not the making of the core, and on a steady clock that changes
  // to the system time cannot disturb.
  const auto wallStart = std::chrono::steady_clock::now();
  out.result = board.run(*core, run.duration);
  out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  finishOutcome(out, s, *core, board, recorder, observers);
  return out;
}

void finishOutcome(RunOutcome& out, const Scenario& s, const board::Core& core, board::Board& board,
                   Recorder& recorder, const std::vector<RunObserver*>& observers) {
  out.image = imageFiguresOf(core);
  // Both finish calls come before the statistics are read, as the expectations are judged on that
  // copy.
  recorder.finish(out.result);
  recorder.finishModule(board.module());
  out.stats = recorder.stats();
  for (RunObserver* o : observers) {
    o->onEnd(out.result.endTime);
  }
  // Counts of a part of the run say nothing of the whole.
  if (out.result.reason == board::StopReason::Requested) {
    out.interrupted = caughtStopSignal();
  }
  if (out.interrupted != 0) {
    return;
  }
  out.expectations = evaluateAll(s.expect, out.stats);
  for (const ExpectResult& r : out.expectations) {
    for (RunObserver* o : observers) {
      o->onExpect(r, out.result.endTime);
    }
  }
}

}  // namespace tw::sim
