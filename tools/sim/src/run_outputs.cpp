// One run with its outputs: each file, the timeline, the progress line and the summary.
#include "tw/sim/run_outputs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <utility>

#include "tw/sim/console.h"
#include "tw/sim/duration.h"
#include "tw/sim/event_log.h"
#include "tw/sim/gtkw.h"
#include "tw/sim/output_file.h"
#include "tw/sim/progress.h"
#include "tw/sim/replay.h"
#include "tw/sim/report.h"
#include "tw/sim/stop_signals.h"
#include "tw/sim/summary.h"
#include "tw/sim/text.h"
#include "tw/sim/timeline.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

namespace {

// Stops a run as soon as an output it writes fails (a full disk, standard
// output on a full device): all that would follow is lost, and a long run
// would go on for nothing.
class OutputWatch final : public RunObserver {
 public:
  OutputWatch(std::ostream& err, Cycles duration) : err_(err), duration_(duration) {}
  // The watch keeps a pointer to the stream, so the stream must outlive it. The name is what the
  // failure message calls the output.
  void watch(std::ostream& stream, std::string name) { streams_.push_back({&stream, std::move(name)}); }
  bool stopped() const { return stopped_; }

  void onStart(board::Board& board) override { board_ = &board; }
  // Looks at the streams' state at each event and so finds a failure left by earlier writes. The
  // first bad stream is reported with the time reached, and stopped_ keeps later events from
  // reporting it again.
  void onEvent(const board::Event& e) override {
    if (stopped_) {
      return;
    }
    for (const auto& [stream, name] : streams_) {
      if (!stream->good()) {
        reportFailure(*stream, name, err_,
                      "; the run stops at " + formatTime(e.t) + " of " + formatDuration(duration_));
        stopped_ = true;
        // The board is known from onStart on, and runScenario has its listener in place before
        // that, so an event may come while this is still null.
        if (board_ != nullptr) {
          board_->requestStop(board::StopReason::Requested);
        }
        return;
      }
    }
  }

 private:
  std::ostream& err_;
  Cycles duration_;
  std::vector<std::pair<std::ostream*, std::string>> streams_;
  board::Board* board_ = nullptr;
  bool stopped_ = false;
};

// With several scenarios each writes its own files: run.vcd becomes
// run.<scenario>.vcd.
std::string pathFor(const std::string& path, const std::string& stem, bool several) {
  // An empty path means the output is not wanted and "-" means standard output, so neither takes a
  // stem. Otherwise out/run.vcd with stem blink-2 gives out/run.blink-2.vcd, and a path with no
  // extension just gets the stem at its end.
  if (path.empty() || path == "-" || !several) {
    return path;
  }
  std::filesystem::path p(path);
  const std::string ext = p.extension().string();
  p.replace_extension();
  return p.string() + "." + stem + ext;
}

// GTKWave's save file names the dump in double quotes, with no escapes.
bool gtkwCanName(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    // Where plain char is signed, a byte from 0x80 up is negative and would pass for a control
    // character. The cast keeps paths with UTF-8 letters acceptable.
    const auto b = static_cast<unsigned char>(c);
    return c == '"' || b < 0x20 || b == 0x7F;
  });
}

}  // namespace

std::ostream& humanStream(const RunArgs& args, std::ostream& out, std::ostream& err) {
  // The event log on standard output pushes everything meant for a person to
  // standard error.
  return args.events == "-" ? err : out;
}

// Directories and the extension are dropped, so a/blink.yaml and b/blink.yaml both give blink.
// runScenarios tells such repeats apart by adding -2, -3 and so on.
std::string stemOf(const std::string& path) {
  return path.empty() ? "built-in" : std::filesystem::path(path).stem().string();
}

// Works in three stages: name the run and its files, open the outputs and line up their observers,
// then run and close what was opened. A failure before or during the run returns early through
// cannot, with the suite as filled in so far, so the JUnit file still shows this scenario.
OneRun runWithOutputs(const Scenario& scenario, const std::string& stem, bool several, const RunArgs& args,
                      unsigned vcdTicks, const CoreAndOverrides& chosen, std::ostream& human,
                      std::ostream& out, std::ostream& err, const CliEnvironment& env, RunObserver* extra) {
  OneRun result;
  const DurationAndSeed run = durationAndSeedFor(scenario, chosen.duration, chosen.seed);
  // The built-in scenario has no file, so the class name and the replay command get an empty path
  // for it.
  const std::string file = scenario.source == kDefaultScenarioSource ? std::string() : scenario.source;
  result.suite.name = displayName(scenario);
  result.suite.scenario = scenario.source;
  result.suite.seed = run.seed;
  result.suite.classname = junitClassname(file);
  result.suite.timestamp = junitTimestamp(std::chrono::system_clock::now());
  result.suite.hostname = junitHostname();
  result.suite.replay = replayCommand(env.program, chosen, run.seed, file);
  const std::string eventsPath = pathFor(args.events, stem, several);
  const std::string vcdPath = pathFor(args.vcd, stem, several);
  const std::string reportPath = pathFor(args.report, stem, several);

  // First, so that a stop signal ends the run before anything else hears
  // of the next event.
  StopOnSignal stopOnSignal;
  // The list holds plain pointers to locals of this function, and its order is the order in which
  // observers hear each event.
  std::vector<RunObserver*> observers{&stopOnSignal};
  if (extra != nullptr) {
    observers.push_back(extra);
  }
  // Declared before the writers that hold their streams: locals are destroyed in reverse order, so
  // each stream is still there when its writer goes.
  OutputFile eventsFile;
  OutputFile vcdFile;
  OutputFile reportFile;
  std::unique_ptr<EventLog> eventLog;
  std::unique_ptr<VcdWriter> vcd;
  std::unique_ptr<Report> report;
  std::unique_ptr<Timeline> timeline;
  std::unique_ptr<Progress> progress;
  std::unique_ptr<ConsoleLines> console;
  // Returns a copy of the result, with the exit code and the reason set, for the caller to return
  // at once.
  const auto cannot = [&](const std::string& why) {
    result.code = kExitBadInput;
    result.suite.error = why;
    return result;
  };
  OutputWatch watch(err, run.duration);
  // Ahead of the writers added below, so a failed output is noticed before they write the next
  // event.
  observers.push_back(&watch);
  if (&human == &out || eventsPath == "-") {
    watch.watch(out, kStandardOutput);
  }
  // The absolute path is checked because that is what the save file will hold: a quote in a parent
  // directory counts too. The check comes before the output files are opened.
  if (!vcdPath.empty() && !gtkwCanName(std::filesystem::absolute(vcdPath).string())) {
    err << kProgram << ": error: --vcd: " << cleanText(vcdPath)
        << " holds a double quote or a control character, which the GTKWave save file cannot name\n";
    return cannot("cannot name " + vcdPath + " in the GTKWave save file");
  }
  if (!eventsPath.empty()) {
    if (eventsPath == "-") {
      eventLog = std::make_unique<EventLog>(out);
    } else {
      if (!eventsFile.open(eventsPath, err)) {
        return cannot("cannot write " + eventsPath);
      }
      eventLog = std::make_unique<EventLog>(eventsFile.stream());
      watch.watch(eventsFile.stream(), eventsPath);
    }
    observers.push_back(eventLog.get());
  }
  if (!vcdPath.empty()) {
    if (!vcdFile.open(vcdPath, err)) {
      return cannot("cannot write " + vcdPath);
    }
    vcd = std::make_unique<VcdWriter>(vcdFile.stream(),
                                      displayName(scenario) + ", seed " + std::to_string(run.seed), vcdTicks,
                                      args.vcdIrqs);
    watch.watch(vcdFile.stream(), vcdPath);
    observers.push_back(vcd.get());
  }
  // The page is written after the run, but its file is opened now so that an unwritable path fails
  // before a long run. Nothing goes to it during the run, so it is not watched.
  if (!reportPath.empty()) {
    if (!reportFile.open(reportPath, err)) {
      return cannot("cannot write " + reportPath);
    }
    report = std::make_unique<Report>();
    observers.push_back(report.get());
  }
  if (chosen.image && chosen.emuOptions.semihosting) {
    console = std::make_unique<ConsoleLines>(human);
    observers.push_back(console.get());
  }
  if (!args.quiet) {
    timeline = std::make_unique<Timeline>(human);
    observers.push_back(timeline.get());
  }
  if (env.progress) {
    progress = std::make_unique<Progress>(err, run.duration);
    observers.push_back(progress.get());
  }
  if (!args.quiet) {
    std::string head = std::string(kProgram) + ": " + displayName(scenario) + ", " +
                       formatDuration(run.duration) + ", seed " + std::to_string(run.seed) + '\n';
    if (!scenario.description.empty()) {
      head += scenario.description;
      // A newline is added only where the description lacks one, so that the one written after the
      // head leaves a blank line in both cases.
      if (scenario.description.back() != '\n') {
        head += '\n';
      }
    }
    writeClean(human, head + '\n');
  }

  RunOutcome outcome;
  try {
    outcome = runScenario(scenario, run, chosen.makeCore, observers);
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on, not counted as this scenario's failure. This handler
    // must stand before the one for std::exception, its base class, which would take it otherwise.
    throw;
  } catch (const std::exception& e) {
    // Other exceptions end this run alone, and runScenarios goes on to the next scenario.
    err << kProgram << ": error: cannot run " << cleanText(scenario.source) << ": " << cleanText(e.what())
        << '\n';
    return cannot(std::string("cannot run: ") + e.what());
  }
  printSummary(human, scenario, run, outcome, args.quiet);
  // Flushed before the check below, so that a write still waiting in the buffer can show its
  // failure.
  human.flush();
  // Turns false on the first output that fails and then stays false; in the exit code that
  // outranks the expectations. A run the watch stopped starts out false, its failure being
  // reported already.
  bool written = !watch.stopped();
  if (&human == &out || eventsPath == "-") {
    // The call stands to the left of && here and in the closes below, so it is made and reports
    // its failure even when an earlier output has failed.
    written = !reportFailure(out, kStandardOutput, err) && written;
  }
  result.suite.results = outcome.expectations;
  result.suite.seconds = outcome.wallSeconds;
  result.suite.core = coreText(outcome);
  if (outcome.interrupted != 0) {
    result.suite.interrupted = interruptedText(outcome, run);
    // finishOutcome evaluates nothing for an interrupted run, so the results are empty and each
    // expected key is listed as unchecked instead.
    for (const Expectation& e : scenario.expect) {
      result.suite.unchecked.push_back(e.key);
    }
    if (report) {
      report->markInterrupted(result.suite.interrupted);
    }
  }

  if (eventLog) {
    // The event log on standard output has no file to close, and that stream was checked above.
    written = (eventsPath == "-" || eventsFile.close(err)) && written;
  }
  if (vcd) {
    written = vcdFile.close(err) && written;
    // Beside the dump, a view of it that opens ready to read.
    const std::string gtkw = gtkwPathFor(vcdPath);
    OutputFile save;
    if (save.open(gtkw, err)) {
      // The absolute path lets the view find its dump whatever directory GTKWave is started from.
      // The end time is converted to the dump's own ticks.
      writeGtkwSave(save.stream(), std::filesystem::absolute(vcdPath).string(),
                    cyclesToTicks(outcome.result.endTime, vcdTicks), args.vcdIrqs);
      written = save.close(err) && written;
    } else {
      written = false;
    }
  }
  if (report) {
    std::ostringstream full;
    // Printed again with quiet off, so the page holds the full summary even when the console got
    // the short one.
    printSummary(full, scenario, run, outcome, false);
    report->write(reportFile.stream(), displayName(scenario) + ", seed " + std::to_string(run.seed),
                  full.str());
    written = reportFile.close(err) && written;
    if (const std::optional<Cycles> cut = report->cut()) {
      err << kProgram << ": note: " << cleanText(reportPath) << " shows the run up to " << formatTime(*cut)
          << " of " << formatTime(outcome.result.endTime) << ": a page holds at most "
          << formatCount(report->maxItems())
          << " pin changes, characters, transactions and marks; its verdict and summary cover the whole "
             "run\n";
    }
  }
  // An interrupted run has no verdict, which is no pass.
  result.code = !written                                        ? kExitBadInput
                : outcome.interrupted == 0 && outcome.allHeld() ? kExitOk
                                                                : kExitExpectation;
  return result;
}

}  // namespace tw::sim
