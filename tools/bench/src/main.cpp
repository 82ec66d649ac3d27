// tarnwick-bench: how fast the firmware runs on the virtual board, natively
// and as the image on the emulated CPU, and what the image costs: handler
// instructions, stack, flash and RAM. Build it optimised; it is not a test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"
#include "tw/board/elf_image.h"
#include "tw/board/emu_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/duration.h"
#include "tw/sim/event_log.h"
#include "tw/sim/firmware_symbols.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace {

using tw::board::Cycles;
using tw::sim::RunOutcome;
using tw::sim::Scenario;

constexpr const char* kProgram = "tarnwick-bench";

// What the design asks of each figure. The host build's goals are three
// times its speed before the scheduler and character path were reworked
// (16 700x on the built-in scenario, 9 900x on the hour).
constexpr double kBuiltInGoal = 50'100;
constexpr double kHourGoal = 29'700;
constexpr double kImageGoal = 5'000;
constexpr double kImageNoSkipGoal = 50;
constexpr std::uint64_t kFlashGoal = 2048;
constexpr std::uint64_t kSramSpanGoal = 300;
constexpr double kStartupGoalMs = 2;
constexpr double kSeedCostGoalMs = 1;
constexpr double kRxPerByteGoal = 40;
constexpr std::uint32_t kStackGoal = 256;

constexpr const char* kRxHandler = "Modlink_RXISR";
constexpr const char* kTxHandler = "Hostlink_TXISR";

// Counts the bytes the module sent the node: what the radio port's receive
// handler had to take.
class ModuleBytes final : public tw::sim::RunObserver {
 public:
  void onEvent(const tw::board::Event& e) override {
    namespace ev = tw::board::ev;
    if (const auto* a = e.as<ev::Answer>()) {
      bytes += a->bytes.size();
    } else if (const auto* p = e.as<ev::Packet>()) {
      bytes += p->bytes.size();
    } else if (const auto* u = e.as<ev::Unsolicited>()) {
      bytes += u->bytes.size();
    }
  }
  std::uint64_t bytes = 0;
};

// Makes the host port's transmit interrupt pending now and then: the
// scenarios never have the firmware send to the host PC, so this is the
// only way its handler runs.
class PendTxInterrupt final : public tw::sim::RunObserver {
 public:
  PendTxInterrupt(Cycles first, Cycles every, unsigned count) : first_(first), every_(every), count_(count) {}
  void onStart(tw::board::Board& board) override {
    for (unsigned i = 0; i < count_; ++i) {
      board.sched().at(first_ + every_ * i, [&board] { board.nvic().pulse(tw::board::chip::kHostTxIrq); });
    }
  }

 private:
  Cycles first_;
  Cycles every_;
  unsigned count_;
};

struct Measured {
  std::string run;
  std::string core;
  RunOutcome outcome;  // of the fastest repeat; every repeat is the same run
  double bestWall = std::numeric_limits<double>::infinity();
  std::uint64_t moduleBytes = 0;
  std::optional<double> goal;
};

Measured measure(const std::string& run, const std::string& core, const Scenario& s,
                 const tw::sim::DurationAndSeed& settings, const tw::sim::CoreFactory& make, unsigned repeats,
                 std::optional<double> goal) {
  Measured m{run, core, {}, std::numeric_limits<double>::infinity(), 0, goal};
  for (unsigned i = 0; i < repeats; ++i) {
    ModuleBytes bytes;
    RunOutcome o = tw::sim::runScenario(s, settings, make, {&bytes});
    if (o.wallSeconds < m.bestWall) {
      m.bestWall = o.wallSeconds;
      m.outcome = std::move(o);
      m.moduleBytes = bytes.bytes;
    }
  }
  return m;
}

double speed(const Measured& m) {
  return m.bestWall > 0 ? tw::board::toSeconds(m.outcome.result.endTime) / m.bestWall
                        : std::numeric_limits<double>::infinity();
}

std::string wallText(double s) {
  char buf[32];
  if (s < 1.0) {
    std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f s", s);
  }
  return buf;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void printRuns(const std::vector<Measured>& runs, unsigned repeats) {
  std::printf("%-26s %-24s %12s %11s %9s  %s\n", "scenario", "core", "simulated", "wall", "speed", "goal");
  for (const Measured& m : runs) {
    const double x = speed(m);
    char speedText[32];
    std::snprintf(speedText, sizeof speedText, x < 100 ? "%.1fx" : "%.0fx", x);
    char goal[48] = "";
    if (m.goal) {
      std::snprintf(goal, sizeof goal, ">= %.0fx  %s", *m.goal, verdict(x >= *m.goal));
    }
    std::printf("%-26s %-24s %10.3f s %11s %9s  %s%s\n", m.run.c_str(), m.core.c_str(),
                tw::board::toSeconds(m.outcome.result.endTime), wallText(m.bestWall).c_str(), speedText, goal,
                m.outcome.allHeld() ? "" : "  (expectations failed)");
  }
  std::printf("wall: the best of %u repeats; speed: simulated time over wall time\n", repeats);
}

const tw::board::HandlerFigures* handler(const tw::sim::ImageFigures& f, const std::string& name) {
  const auto it = std::find_if(f.handlers.begin(), f.handlers.end(),
                               [&name](const tw::board::HandlerFigures& h) { return h.name == name; });
  return it == f.handlers.end() ? nullptr : &*it;
}

void printHandler(const tw::board::HandlerFigures& h) {
  std::printf("    runs %llu, instructions per run min %llu / median %llu / max %llu\n",
              static_cast<unsigned long long>(h.runs), static_cast<unsigned long long>(h.minInstructions),
              static_cast<unsigned long long>(h.medianInstructions),
              static_cast<unsigned long long>(h.maxInstructions));
}

void printRx(const Measured& m) {
  const tw::sim::ImageFigures& f = *m.outcome.image;
  std::printf("  %s (%s)\n", kRxHandler, m.run.c_str());
  const tw::board::HandlerFigures* h = handler(f, kRxHandler);
  if (h == nullptr || h->runs == 0 || m.moduleBytes == 0) {
    std::printf("    did not run\n");
    return;
  }
  printHandler(*h);
  const double perRun = static_cast<double>(m.moduleBytes) / static_cast<double>(h->runs);
  const double median = static_cast<double>(h->medianInstructions) / perRun;
  const double worst = static_cast<double>(h->maxInstructions) / perRun;
  std::printf("    bytes the module sent %llu, %.2f per run\n",
              static_cast<unsigned long long>(m.moduleBytes), perRun);
  std::printf("    instructions per byte %.1f (median run), %.1f (longest run)   goal <= %.0f  %s\n", median,
              worst, kRxPerByteGoal, verdict(worst <= kRxPerByteGoal));
}

void printTx(const tw::sim::ImageFigures& scenarios, const tw::sim::ImageFigures& pended, unsigned pends) {
  std::printf("  %s\n", kTxHandler);
  const tw::board::HandlerFigures* h = handler(scenarios, kTxHandler);
  if (h != nullptr && h->runs > 0) {
    printHandler(*h);
    return;
  }
  std::printf("    not exercised by the scenarios: the firmware sends nothing to the host PC\n");
  h = handler(pended, kTxHandler);
  if (h == nullptr || h->runs == 0) {
    std::printf("    and did not run when its interrupt was made pending by hand (not enabled?)\n");
    return;
  }
  std::printf("    made pending by hand %u times with its queue empty (no byte to move):\n", pends);
  printHandler(*h);
}

struct Sizes {
  unsigned long long text = 0;
  unsigned long long data = 0;
  unsigned long long bss = 0;
};

// As the toolchain's size report counts them: read-only allocated sections
// are text, writable ones with contents data, writable ones without bss.
Sizes sectionSizes(const tw::board::ElfImage& image) {
  constexpr std::uint32_t kAlloc = 0x2;
  constexpr std::uint32_t kWrite = 0x1;
  constexpr std::uint32_t kNoBits = 8;
  Sizes s;
  for (const tw::board::ElfSection& sec : image.sections) {
    if ((sec.flags & kAlloc) == 0) {
      continue;
    }
    if ((sec.flags & kWrite) == 0) {
      s.text += sec.size;
    } else if (sec.type == kNoBits) {
      s.bss += sec.size;
    } else {
      s.data += sec.size;
    }
  }
  return s;
}

void printImage(const std::string& path, const tw::sim::ImageFigures& f) {
  const Sizes z = sectionSizes(tw::board::ElfImage::load(path));
  std::printf("  deepest stack   ");
  if (f.stackDepth) {
    std::printf("%u bytes   goal <= %u  %s\n", *f.stackDepth, kStackGoal,
                verdict(*f.stackDepth <= kStackGoal));
  } else {
    std::printf("unknown: the image names no end of static storage\n");
  }
  std::printf("  flash           %llu bytes (text %llu + data %llu)\n", z.text + z.data, z.text, z.data);
  std::printf("  RAM             %llu bytes (data %llu + bss %llu), stack not included\n", z.data + z.bss,
              z.data, z.bss);
}

// ---- the board saved and restored

constexpr double kSnapshotGoalUs = 50;

// Snapshots and restores of the board in the middle of the built-in
// scenario on the image, each timed alone: the fastest and the median of
// `count`, in microseconds.
class SnapshotTimer final : public tw::board::EmuPauser {
 public:
  SnapshotTimer(tw::board::Board& board, unsigned count) : board_(board), count_(count) {}
  void paused(tw::board::EmuCore& /*core*/, const tw::board::EmuPause& /*at*/) override {
    tw::board::BoardSnapshot s;
    board_.snapshot(s);  // the first makes the storage the others reuse
    for (unsigned i = 0; i < count_; ++i) {
      const auto start = std::chrono::steady_clock::now();
      board_.snapshot(s);
      take.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6);
    }
    for (unsigned i = 0; i < count_; ++i) {
      const auto start = std::chrono::steady_clock::now();
      board_.restore(s);
      back.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6);
    }
  }
  std::vector<double> take;
  std::vector<double> back;

 private:
  tw::board::Board& board_;
  unsigned count_;
};

void printSnapshotCost(const tw::board::ImageFile& imageFile, const Scenario& builtIn) {
  constexpr unsigned kCount = 2000;
  const auto settings = tw::sim::durationAndSeedFor(builtIn, std::nullopt, std::nullopt);
  tw::board::Board board(tw::sim::boardConfigFor(builtIn, settings));
  tw::sim::scheduleEdges(board, builtIn);
  tw::board::EmuCore core(imageFile, tw::sim::tarnwickOptions());
  SnapshotTimer timer(board, kCount);
  core.setPauser(&timer);
  // While a packet is fetched: the module, both ports and the scheduler busy.
  core.pauseAt(tw::board::ms(3350));
  board.run(core, settings.duration);
  if (timer.take.empty()) {
    std::printf("board snapshot: the run never paused\n\n");
    return;
  }
  const auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double med = v[v.size() / 2];
    std::printf("  %-8s best %6.2f us, median %6.2f us   goal < %.0f us  %s\n", what, v.front(), med,
                kSnapshotGoalUs, verdict(med < kSnapshotGoalUs));
  };
  std::printf("board snapshot (image, built-in scenario at 3.35 s, %u each, storage reused):\n", kCount);
  report("snapshot", timer.take);
  report("restore", timer.back);
  std::printf("\n");
}

// ---- host build and event log

// The built-in scenario also runs for this long on the host build: its own
// ten seconds are over too soon to time well.
constexpr Cycles kBuiltInLongDuration = tw::board::kBusHz * 3600;
constexpr double kEventLineGoalUs = 0.3;

// Keeps every event of a run, to write them again and again.
class KeepEvents final : public tw::sim::RunObserver {
 public:
  void onEvent(const tw::board::Event& e) override { events.push_back(e); }
  std::vector<tw::board::Event> events;
};

// Takes what the event log writes and drops it, so that only the writing
// is timed.
class DropBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char* /*s*/, std::streamsize n) override { return n; }
};

// The host build on the hour-long built-in scenario, beside the runs of the
// scenarios at their own durations.
void addHostBuildRuns(std::vector<Measured>& runs, const Scenario& builtIn,
                      const tw::sim::CoreFactory& native, unsigned repeats) {
  tw::sim::DurationAndSeed settings =
      tw::sim::durationAndSeedFor(builtIn, kBuiltInLongDuration, std::nullopt);
  const std::string name = "built-in scenario (" + tw::sim::formatDuration(settings.duration) + ")";
  runs.push_back(measure(name, "host build", builtIn, settings, native, repeats, std::nullopt));
}

// The cost of one line of the event log: every event of the hour-long
// scenario written to a stream that drops it, the best of the repeats.
void printEventLogCost(const Scenario& longRun, const tw::sim::DurationAndSeed& settings,
                       const tw::sim::CoreFactory& native, unsigned repeats) {
  KeepEvents kept;
  tw::sim::runScenario(longRun, settings, native, {&kept});
  double best = std::numeric_limits<double>::infinity();
  for (unsigned i = 0; i < repeats; ++i) {
    DropBuffer drop;
    std::ostream out(&drop);
    tw::sim::EventLog log(out);
    const auto start = std::chrono::steady_clock::now();
    for (const tw::board::Event& e : kept.events) {
      log.onEvent(e);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double perLine = kept.events.empty() ? 0 : best * 1e6 / static_cast<double>(kept.events.size());
  std::printf(
      "event log (--events): %zu lines of the hour-long scenario in %s, %.3f us per line   goal <= %.1f us  "
      "%s\n\n",
      kept.events.size(), wallText(best).c_str(), perLine, kEventLineGoalUs,
      verdict(perLine <= kEventLineGoalUs));
}

int benchHostOnly(const Scenario& builtIn, const Scenario& longRun, unsigned repeats) {
  const auto builtInSettings = tw::sim::durationAndSeedFor(builtIn, std::nullopt, std::nullopt);
  const auto longSettings = tw::sim::durationAndSeedFor(longRun, std::nullopt, std::nullopt);
  const auto native = tw::sim::hostFirmwareCore();
  std::vector<Measured> runs;
  runs.push_back(measure("built-in scenario (" + tw::sim::formatDuration(builtInSettings.duration) + ")",
                         "host build", builtIn, builtInSettings, native, repeats, kBuiltInGoal));
  addHostBuildRuns(runs, builtIn, native, repeats);
  runs.push_back(measure("long_run (" + tw::sim::formatDuration(longSettings.duration) + ")", "host build",
                         longRun, longSettings, native, repeats, kHourGoal));
  std::printf("%s: host build only\n\n", kProgram);
  printRuns(runs, repeats);
  std::printf("\n");
  printEventLogCost(longRun, longSettings, native, repeats);
  return std::all_of(runs.begin(), runs.end(), [](const Measured& m) { return m.outcome.allHeld(); }) ? 0 : 1;
}

// The image's size figures and the tool's start-up: what a change to the
// build or the tool's set-up shows, each beside a baseline's measured in
// the same run.
struct Build {
  std::string image;
  std::string sim;
};

extern "C" char** environ;

// Wall seconds of one whole run of the command, its output discarded.
double timeProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    throw std::runtime_error(argv[0] + " failed");
  }
  return std::chrono::duration<double>(end - start).count();
}

// Lines of the hour-long scenario's event log, as `sim` writes it.
std::uint64_t eventLines(const std::string& sim, const std::string& longRunPath) {
  const tw::testing::TempDir dir;
  const std::string log = (dir.path() / "events.jsonl").string();
  timeProcess({sim, longRunPath, "--quiet", "--events", log});
  std::ifstream in(log);
  std::uint64_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
  }
  if (lines == 0) {
    throw std::runtime_error(sim + " wrote no event log");
  }
  return lines;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t sramSpan(const tw::board::ElfImage& image) {
  constexpr std::uint32_t kAlloc = 0x2;
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t high = 0;
  for (const tw::board::ElfSection& sec : image.sections) {
    if ((sec.flags & kAlloc) != 0 && sec.size > 0 && sec.addr >= tw::board::chip::kSramBase &&
        sec.addr < std::uint64_t{tw::board::chip::kSramBase} + tw::board::chip::kSramSize) {
      low = std::min<std::uint64_t>(low, sec.addr);
      high = std::max<std::uint64_t>(high, sec.addr + sec.size);
    }
  }
  return high > low ? high - low : 0;
}

// Size figures of one build's image; the stack bound when its build wrote one.
nlohmann::json sizeFigures(const Build& b) {
  const tw::board::ElfImage image = tw::board::ElfImage::load(b.image);
  const Sizes z = sectionSizes(image);
  nlohmann::json f;
  f["flash_bytes"] = z.text + z.data;
  f["sram_span_bytes"] = sramSpan(image);
  const auto stackJson = std::filesystem::path(b.image).parent_path() / "Tarnwick.stack.json";
  std::ifstream in(stackJson);
  f["stack_bound_bytes"] = in ? nlohmann::json::parse(in).at("bound") : nlohmann::json();
  return f;
}

double scenarioSeconds(const Scenario& s) {
  return tw::board::toSeconds(tw::sim::durationAndSeedFor(s, std::nullopt, std::nullopt).duration);
}

// One whole-process figure: the tool run with `args` (an empty argument is
// the build's image, "LONG" the hour-long scenario), timed `runs` times.
struct Timing {
  const char* key;
  std::vector<std::string> args;
  unsigned runs;
  double perRun;     // runs of the scenario in one process (a sweep's seeds)
  double simulated;  // > 0: the figure is simulated seconds over wall seconds per run
  double scale;      // otherwise: wall seconds per run times this
};

struct Row {
  const char* key;
  const char* label;
  // The goal: at most, under or at least `goal`; none for the rest.
  enum class Goal { kNone, kAtMost, kUnder, kAtLeast } kind = Goal::kNone;
  double goal = 0;

  bool met(double v) const {
    switch (kind) {
      case Goal::kAtMost:
        return v <= goal;
      case Goal::kUnder:
        return v < goal;
      case Goal::kAtLeast:
        return v >= goal;
      case Goal::kNone:
        break;
    }
    return true;
  }
  std::string goalText() const {
    const char* op = kind == Goal::kAtMost ? "<=" : kind == Goal::kUnder ? "<" : ">=";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %g", op, goal);
    return buf;
  }
};

int figures(const Build& current, const std::optional<Build>& baseline, const std::string& longRunPath,
            const std::string& jsonOut, unsigned runs, unsigned speedRuns) {
  constexpr unsigned kSeeds = 1000;
  constexpr unsigned kBuiltInSeeds = 200;
  constexpr unsigned kImageSeeds = 20;
  const auto seeds = [](unsigned n) { return "1-" + std::to_string(n); };
  // Simulated seconds of a run of each scenario, as the tool runs it.
  const double builtIn = scenarioSeconds(tw::sim::defaultScenario());
  const double hour = scenarioSeconds(tw::sim::loadScenarioFile(longRunPath));
  const double builtInHour = 3600;
  const std::vector<Timing> timings = {
      {"startup_host_ms", {"--duration", "1ms", "--quiet"}, runs, 1, 0, 1e3},
      {"startup_image_ms", {"--duration", "1ms", "--quiet", "--image", ""}, runs, 1, 0, 1e3},
      {"seed_cost_ms",
       {"sweep", "--seeds", seeds(kSeeds), "--duration", "1s", "--jobs", "1"},
       3,
       double{kSeeds},
       0,
       1e3},
      {"host_builtin_x",
       {"sweep", "--seeds", seeds(kBuiltInSeeds), "--jobs", "1"},
       speedRuns,
       double{kBuiltInSeeds},
       builtIn,
       0},
      {"host_builtin_hour_x", {"--duration", "1h", "--quiet"}, speedRuns, 1, builtInHour, 0},
      {"host_long_run_x", {"LONG", "--quiet"}, speedRuns, 1, hour, 0},
      {"image_builtin_x",
       {"sweep", "--seeds", seeds(kImageSeeds), "--jobs", "1", "--image", ""},
       speedRuns,
       double{kImageSeeds},
       builtIn,
       0},
      {"image_long_run_x", {"LONG", "--quiet", "--image", ""}, speedRuns, 1, hour, 0},
      {"image_builtin_no_skip_x", {"--quiet", "--no-skip", "--image", ""}, speedRuns, 1, builtIn, 0},
  };
  // The programs are timed from fresh copies. The linker writes its output
  // in small pieces, and the page cache then holds the file so, each piece
  // mapped by a fault of its own: a just-linked program started some 0.5 ms
  // slower than the same bytes copied in one go (as the build leaves them
  // now, or as a file read from disk after a restart is held). Copies find
  // their firmware library through the path built into them.
  const tw::testing::TempDir scratch;
  std::vector<Build> copies = {current};
  if (baseline) {
    copies.push_back(*baseline);
  }
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const std::filesystem::path copy = scratch.path() / std::to_string(k) / "tarnwick-sim";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(copies[k].sim, copy);
    copies[k].sim = copy.string();
  }
  std::vector<const Build*> builds;
  builds.reserve(copies.size());
  for (const Build& b : copies) {
    builds.push_back(&b);
  }
  std::vector<nlohmann::json> out;
  out.reserve(builds.size());
  for (const Build* b : builds) {
    out.push_back(sizeFigures(*b));
  }
  for (const Timing& t : timings) {
    std::vector<std::vector<double>> walls(builds.size());
    // Alternate the builds, so that the machine's drift hits both alike.
    for (unsigned i = 0; i < t.runs + 1; ++i) {
      for (std::size_t k = 0; k < builds.size(); ++k) {
        std::vector<std::string> argv = {builds[k]->sim};
        for (const std::string& a : t.args) {
          argv.push_back(a.empty() ? builds[k]->image : a == "LONG" ? longRunPath : a);
        }
        const double wall = timeProcess(argv);
        if (i > 0) {  // the first is a warm-up
          walls[k].push_back(wall);
        }
      }
    }
    for (std::size_t k = 0; k < builds.size(); ++k) {
      const double perRun = median(walls[k]) / t.perRun;
      out[k][t.key] = t.simulated > 0 ? t.simulated / perRun : perRun * t.scale;
    }
  }
  // What a line of the event log adds: the hour with the log written to
  // /dev/null less the hour without, run back to back, the median of those
  // differences over the lines.
  const double lines = static_cast<double>(eventLines(current.sim, longRunPath));
  {
    const unsigned pairs = 3 * speedRuns;
    std::vector<std::vector<double>> extra(builds.size());
    for (unsigned i = 0; i < pairs + 1; ++i) {
      for (std::size_t k = 0; k < builds.size(); ++k) {
        const double with = timeProcess({builds[k]->sim, longRunPath, "--quiet", "--events", "/dev/null"});
        const double without = timeProcess({builds[k]->sim, longRunPath, "--quiet"});
        if (i > 0) {
          extra[k].push_back(with - without);
        }
      }
    }
    for (std::size_t k = 0; k < builds.size(); ++k) {
      out[k]["event_line_us"] = median(extra[k]) * 1e6 / lines;
    }
  }
  // Any process costs this much here: a program that does nothing, timed
  // the same way.
  std::vector<double> floor;
  for (unsigned i = 0; i < runs + 1; ++i) {
    const double wall = timeProcess({"/bin/true"});
    if (i > 0) {
      floor.push_back(wall);
    }
  }
  const double floorMs = median(floor) * 1e3;

  using G = Row::Goal;
  const std::vector<Row> rows = {
      {"flash_bytes", "flash (bytes)", G::kAtMost, kFlashGoal},
      {"sram_span_bytes", "SRAM span of statics (bytes)", G::kAtMost, kSramSpanGoal},
      {"stack_bound_bytes", "stack bound (bytes)"},
      {"startup_host_ms", "start-up, host build, 1 ms run (ms)", G::kUnder, kStartupGoalMs},
      // The start-up goal is the host build's; the image's is shown beside it.
      {"startup_image_ms", "start-up, image, 1 ms run (ms)"},
      {"seed_cost_ms", "sweep, per seed, 1 s, 1 job (ms)", G::kUnder, kSeedCostGoalMs},
      {"host_builtin_x", "host, built-in 10 s (x real time)", G::kAtLeast, kBuiltInGoal},
      {"host_builtin_hour_x", "host, built-in for 1 h (x real time)"},
      {"host_long_run_x", "host, long_run 1 h (x real time)", G::kAtLeast, kHourGoal},
      // A whole process pays the log's file writes too: the goal is the
      // writer's own cost, which the full benchmark measures.
      {"event_line_us", "host, event log per line, process (us)"},
      {"image_builtin_x", "image, built-in 10 s (x real time)", G::kAtLeast, kImageGoal},
      {"image_long_run_x", "image, long_run 1 h (x real time)", G::kAtLeast, kImageGoal},
      {"image_builtin_no_skip_x", "image, no fast-forward, built-in 10 s (x)", G::kAtLeast, kImageNoSkipGoal},
  };
  std::printf(
      "%s: figures (%u cores; times are medians of whole-process runs: %u for start-up, %u for speeds)\n",
      kProgram, std::thread::hardware_concurrency(), runs, speedRuns);
  std::printf("%-42s %12s", "figure", "this build");
  if (baseline) {
    std::printf(" %12s %8s", "baseline", "ratio");
  }
  std::printf("  goal\n");
  auto text = [](const nlohmann::json& v) {
    char buf[32] = "n/a";
    if (v.is_number_integer()) {
      std::snprintf(buf, sizeof buf, "%lld", v.get<long long>());
    } else if (v.is_number() && v.get<double>() >= 100) {
      std::snprintf(buf, sizeof buf, "%.0f", v.get<double>());
    } else if (v.is_number()) {
      std::snprintf(buf, sizeof buf, "%.3f", v.get<double>());
    }
    return std::string(buf);
  };
  for (const Row& row : rows) {
    const nlohmann::json& v = out[0][row.key];
    std::printf("%-42s %12s", row.label, text(v).c_str());
    if (baseline) {
      const nlohmann::json& b = out[1][row.key];
      std::string ratio = "n/a";
      if (b.is_number() && v.is_number() && b.get<double>() > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v.get<double>() / b.get<double>());
        ratio = buf;
      }
      std::printf(" %12s %8s", text(b).c_str(), ratio.c_str());
    }
    if (row.kind != Row::Goal::kNone) {
      std::printf("  %s %s", row.goalText().c_str(),
                  v.is_number() ? verdict(row.met(v.get<double>())) : "n/a");
    }
    std::printf("\n");
  }
  if (baseline) {
    std::printf("ratio: this build over the baseline (above 1 is faster for speeds, slower for times)\n");
  }
  std::printf("a process that does nothing (/bin/true) takes %.3f ms here, timed the same way\n", floorMs);
  if (!jsonOut.empty()) {
    nlohmann::json doc{
        {"cores", std::thread::hardware_concurrency()}, {"process_floor_ms", floorMs}, {"current", out[0]}};
    if (baseline) {
      doc["baseline"] = out[1];
    }
    std::ofstream(jsonOut) << doc.dump(1) << '\n';
  }
  return 0;
}

int bench(const std::string& imagePath, const std::string& longRunPath, unsigned repeats) {
  const Scenario builtIn = tw::sim::defaultScenario();
  const Scenario longRun = tw::sim::loadScenarioFile(longRunPath);
  const auto builtInSettings = tw::sim::durationAndSeedFor(builtIn, std::nullopt, std::nullopt);
  const auto longSettings = tw::sim::durationAndSeedFor(longRun, std::nullopt, std::nullopt);
  const std::string builtInName =
      "built-in scenario (" + tw::sim::formatDuration(builtInSettings.duration) + ")";
  const std::string longName = "long_run (" + tw::sim::formatDuration(longSettings.duration) + ")";

  const auto native = tw::sim::hostFirmwareCore();
  const auto imageFile = tw::board::openImageFile(imagePath);
  const auto image = tw::sim::imageCore(imageFile);
  const auto everyInstruction = tw::sim::imageCore(imageFile, tw::sim::tarnwickOptions(false));

  std::vector<Measured> runs;
  runs.push_back(measure(builtInName, "host build", builtIn, builtInSettings, native, repeats, kBuiltInGoal));
  runs.push_back(measure(longName, "host build", longRun, longSettings, native, repeats, kHourGoal));
  runs.push_back(measure(builtInName, "image", builtIn, builtInSettings, image, repeats, kImageGoal));
  runs.push_back(measure(longName, "image", longRun, longSettings, image, repeats, kImageGoal));
  runs.push_back(measure(builtInName, "image, no fast-forward", builtIn, builtInSettings, everyInstruction,
                         repeats, kImageNoSkipGoal));
  addHostBuildRuns(runs, builtIn, native, repeats);
  const Measured& imageBuiltIn = runs[2];
  const Measured& imageLong = runs[3];
  const Measured& slow = runs[4];

  std::printf("%s: image %s\n\n", kProgram, imagePath.c_str());
  printRuns(runs, repeats);
  const double hourAt = tw::board::toSeconds(longSettings.duration) / speed(slow);
  std::printf(
      "not run: %s on the image without fast-forward, which would take about %.0f min at the speed "
      "above\n\n",
      longName.c_str(), hourAt / 60.0);
  printEventLogCost(longRun, longSettings, native, repeats);
  printSnapshotCost(*imageFile, builtIn);

  // The handler's cost only shows with its interrupt pending; pend it a few
  // times while the node polls.
  constexpr unsigned kPends = 5;
  PendTxInterrupt pend(tw::board::ms(3100), tw::board::ms(1000), kPends);
  const RunOutcome pended = tw::sim::runScenario(builtIn, builtInSettings, image, {&pend});

  std::printf("image figures\n");
  const tw::sim::ImageFigures& f = *imageLong.outcome.image;
  std::printf("  instructions    %s: %llu executed, %llu of them emulated\n", longName.c_str(),
              static_cast<unsigned long long>(f.instructions), static_cast<unsigned long long>(f.emulated));
  std::printf("                  %s without fast-forward: %llu executed\n", builtInName.c_str(),
              static_cast<unsigned long long>(slow.outcome.image->instructions));
  printRx(imageBuiltIn);
  printRx(imageLong);
  printTx(*imageLong.outcome.image, *pended.image, kPends);
  printImage(imagePath, *imageLong.outcome.image);

  bool held = true;
  for (const Measured& m : runs) {
    held = held && m.outcome.allHeld();
  }
  if (!held) {
    std::printf(
        "\nsome runs did not show what their scenario expects: the figures above are not the node's\n");
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  std::string imagePath = TW_BENCH_IMAGE;
  std::string longRunPath = TW_BENCH_LONG_RUN;
  unsigned repeats = 3;
  bool hostOnly = false;
  bool figuresOnly = false;
  std::string simPath = TW_BENCH_SIM;
  std::string jsonOut;
  std::string baselineImage;
  std::string baselineSim;
  unsigned runs = 30;
  unsigned speedRuns = 5;
  CLI::App app{
      "Measures how fast the firmware runs on the virtual board (host build and image) and what the "
      "image costs, against the design's goals.",
      kProgram};
  app.add_option("--image", imagePath, "The image to measure")->type_name("FILE")->capture_default_str();
  app.add_option("--long-run", longRunPath, "The hour-long scenario")
      ->type_name("FILE")
      ->capture_default_str();
  app.add_option("--repeats", repeats, "Runs of each measurement; the fastest counts")
      ->check(CLI::Range(1U, 100U))
      ->capture_default_str();
  app.add_flag("--host-only", hostOnly, "Only the host build's speed and the event log's cost (no image)");
  app.add_flag(
      "--figures", figuresOnly,
      "Only the figures a change moves, each beside the baseline's when one is given: flash, SRAM span, "
      "stack bound, start-up, cost per seed, speeds, event log, all from whole tarnwick-sim processes");
  app.add_option("--sim", simPath, "The tarnwick-sim whose start-up --figures times")
      ->type_name("FILE")
      ->capture_default_str();
  app.add_option("--json", jsonOut, "With --figures: write them to FILE as JSON")->type_name("FILE");
  app.add_option("--baseline-image", baselineImage, "With --figures: a baseline's image, measured alongside")
      ->type_name("FILE");
  app.add_option("--baseline-sim", baselineSim, "With --figures: the baseline's tarnwick-sim")
      ->type_name("FILE");
  app.add_option("--runs", runs, "With --figures: timed runs of each start-up figure; the median counts")
      ->check(CLI::Range(1U, 1000U))
      ->capture_default_str();
  app.add_option("--speed-runs", speedRuns,
                 "With --figures: timed runs of each speed figure; the median counts")
      ->check(CLI::Range(1U, 100U))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << kProgram << ": error: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }

  if (hostOnly) {
    try {
      return benchHostOnly(tw::sim::defaultScenario(), tw::sim::loadScenarioFile(longRunPath), repeats);
    } catch (const tw::sim::ScenarioError& e) {
      std::cerr << e.what() << '\n';
      return 2;
    }
  }
  if (!std::filesystem::is_regular_file(imagePath)) {
    std::cerr << kProgram << ": error: no image at " << imagePath
              << "; build the arm preset or give --image\n";
    return 2;
  }
  if (figuresOnly) {
    std::optional<Build> baseline;
    if (!baselineImage.empty() || !baselineSim.empty()) {
      if (baselineImage.empty() || baselineSim.empty()) {
        std::cerr << kProgram << ": error: --baseline-image and --baseline-sim go together\n";
        return 2;
      }
      baseline = Build{baselineImage, baselineSim};
    }
    return figures(Build{imagePath, simPath}, baseline, longRunPath, jsonOut, runs, speedRuns);
  }
  try {
    return bench(imagePath, longRunPath, repeats);
  } catch (const tw::sim::ScenarioError& e) {
    std::cerr << e.what() << '\n';  // names the file, line and column itself
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << kProgram << ": error: unexpected failure\n";
  }
  return 2;
}
