#include "tw/sim/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "tw/gdb/emu_target.h"
#include "tw/gdb/session.h"
#include "tw/gdb/socket.h"
#include "tw/sim/duration.h"
#include "tw/sim/event_log.h"
#include "tw/sim/firmware_symbols.h"
#include "tw/sim/gtkw.h"
#include "tw/sim/junit.h"
#include "tw/sim/progress.h"
#include "tw/sim/report.h"
#include "tw/sim/sweep.h"
#include "tw/sim/text.h"
#include "tw/sim/timeline.h"
#include "tw/sim/timeline_tail.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

namespace {

constexpr const char* kProgram = "tarnwick-sim";

std::string speedText(double sim, double wall) {
  if (wall <= 0) {
    return "";
  }
  char buf[64];
  const double x = sim / wall;
  std::snprintf(buf, sizeof buf, x < 10 ? "%.2fx real time" : "%.0fx real time", x);
  return buf;
}

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ec1;
  std::error_code ec2;
  const auto pa = std::filesystem::weakly_canonical(a, ec1);
  const auto pb = std::filesystem::weakly_canonical(b, ec2);
  return (ec1 || ec2) ? a == b : pa == pb;
}

// A stream whose failure has been reported carries a mark, so that one
// failed output makes one message.
int reportedIndex() {
  static const int index = std::ios_base::xalloc();
  return index;
}

// Reports a failed `stream` once; true if it has failed.
bool reportFailure(std::ostream& stream, const std::string& name, std::ostream& err,
                   const std::string& detail = {}) {
  if (stream.good()) {
    return false;
  }
  long& reported = stream.iword(reportedIndex());
  if (reported == 0) {
    err << kProgram << ": error: writing " << cleanText(name) << " failed" << detail << '\n';
    reported = 1;
  }
  return true;
}

constexpr const char* kStandardOutput = "standard output";

class OutputFile {
 public:
  bool open(const std::string& path, std::ostream& err) {
    path_ = path;
    stream_.open(path, std::ios::binary | std::ios::trunc);
    if (!stream_) {
      err << kProgram << ": error: cannot write " << cleanText(path) << ": " << std::strerror(errno) << '\n';
      return false;
    }
    return true;
  }
  std::ostream& stream() { return stream_; }
  const std::string& path() const { return path_; }
  bool close(std::ostream& err) {
    const bool failedBefore = !stream_.good();
    stream_.close();
    if (failedBefore || !stream_) {
      stream_.setstate(std::ios::badbit);
      reportFailure(stream_, path_, err);
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  std::ofstream stream_;
};

// Stops a run as soon as an output it writes fails (a full disk, standard
// output on a full device): all that would follow is lost, and a long run
// would go on for nothing.
class OutputWatch final : public RunObserver {
 public:
  OutputWatch(std::ostream& err, Cycles duration) : err_(err), duration_(duration) {}
  void watch(std::ostream& stream, std::string name) { streams_.push_back({&stream, std::move(name)}); }
  bool stopped() const { return stopped_; }

  void onStart(board::Board& board) override { board_ = &board; }
  void onEvent(const board::Event& e) override {
    if (stopped_) {
      return;
    }
    for (const auto& [stream, name] : streams_) {
      if (!stream->good()) {
        reportFailure(*stream, name, err_,
                      "; the run stops at " + formatTime(e.t) + " of " + formatDuration(duration_));
        stopped_ = true;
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

std::string coreText(const RunOutcome& r) {
  if (!r.image) {
    return r.coreName == "host" ? "host build" : r.coreName;
  }
  return "image " + r.image->path + (r.image->skip ? "" : " (every instruction run, no fast-forward)");
}

std::string handlerLabel(unsigned exception) {
  return exception >= 16 ? "irq " + std::to_string(exception - 16) : "exception " + std::to_string(exception);
}

void printImageFigures(std::ostream& out, const ImageFigures& f) {
  out << "  instructions    " << f.instructions << " executed, " << f.emulated << " emulated, "
      << f.exceptions << " exceptions\n";
  out << "  CPU time        " << formatSeconds(f.cycles) << " s running (delay loops included), "
      << formatSeconds(f.idleCycles) << " s idle, jumped over\n";
  out << "  deepest stack   ";
  if (f.stackDepth) {
    out << *f.stackDepth << " bytes\n";
  } else {
    out << "unknown (the image names no end of static storage)\n";
  }
  if (f.handlers.empty()) {
    out << "  handlers        none ran\n";
    return;
  }
  out << "  handlers        runs and instructions per run (min / median / max)\n";
  for (const board::HandlerFigures& h : f.handlers) {
    char line[160];
    std::snprintf(line, sizeof line, "    %-20s %-12s %10llu   %llu / %llu / %llu\n", h.name.c_str(),
                  handlerLabel(h.exception).c_str(), static_cast<unsigned long long>(h.runs),
                  static_cast<unsigned long long>(h.minInstructions),
                  static_cast<unsigned long long>(h.medianInstructions),
                  static_cast<unsigned long long>(h.maxInstructions));
    out << line;
  }
}

// A file that cannot be an image is bad input, found before anything runs.
bool checkImage(const std::string& path, const board::EmuOptions& options, std::ostream& err) {
  if (path.empty()) {
    err << kProgram << ": error: --image needs the name of an image file\n";
    return false;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    err << kProgram << ": error: --image: cannot read " << cleanText(path) << ": "
        << (ec ? ec.message() : std::string("no such file")) << '\n';
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    err << kProgram << ": error: --image: " << cleanText(path) << " is a directory, not an image\n";
    return false;
  }
  try {
    const board::EmuCore probe(path, options);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    err << kProgram << ": error: --image: " << cleanText(e.what()) << '\n';
    return false;
  }
  return true;
}

}  // namespace

namespace {

void writeVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet);

void writeSummary(std::ostream& out, const Scenario& s, const RunSettings& settings, const RunOutcome& r,
                  bool quiet) {
  const RunStats& st = r.stats;
  const double sim = board::toSeconds(r.result.endTime);
  char wall[64];
  if (r.wallSeconds < 1.0) {
    std::snprintf(wall, sizeof wall, "%.1f ms", r.wallSeconds * 1000.0);
  } else {
    std::snprintf(wall, sizeof wall, "%.3f s", r.wallSeconds);
  }

  out << "\nsummary: " << (s.name.empty() ? s.source : s.name) << "  (seed " << settings.seed << ")\n";
  out << "  core            " << coreText(r) << '\n';
  out << "  simulated time  " << formatSeconds(r.result.endTime) << " s";
  if (r.result.endTime < settings.duration) {
    out << " of " << formatDuration(settings.duration);
  }
  out << '\n';
  out << "  wall time       " << wall << "  (" << speedText(sim, r.wallSeconds) << ")\n";
  out << "  frames          " << st.frames << "  (" << st.refusals << " refused";
  if (st.malformed > 0) {
    out << ", " << st.malformed << " malformed";
  }
  out << ")\n";
  out << "  configuration   ";
  if (st.configuredAt) {
    out << "done at " << formatTime(*st.configuredAt);
  } else {
    out << "not done (" << st.configWritesDone << " of 8 writes acknowledged)";
  }
  if (!st.configNotCarriedOut.empty()) {
    out << " as the firmware sees it; " << notCarriedOutText(st.configNotCarriedOut);
  }
  out << '\n';
  out << "  packets         " << st.packets << " delivered\n";
  out << "  LED pulses      " << st.ledPulses << '\n';
  out << "  edges           " << st.edges << '\n';
  out << "  host PC bytes   " << st.hostBytes.size() << '\n';
  if (st.lineErrors > 0 || st.unsolicitedBytes > 0) {
    out << "  line errors     " << st.lineErrors << ", bytes sent unasked " << st.unsolicitedBytes << '\n';
  }
  out << "  halts           " << st.halts.size();
  for (const board::HaltRecord& h : st.halts) {
    out << "\n    " << describeHalt(h);
  }
  out << '\n';
  if (!st.violations.empty()) {
    out << "  violations      " << st.violations.size();
    for (const RunStats::Violation& v : st.violations) {
      out << "\n    at " << formatTime(v.t) << ": " << v.what;
    }
    out << '\n';
  }
  if (!st.strays.empty()) {
    out << "  stray accesses  " << st.strays.size() << (st.strays.size() == 1 ? " place" : " places");
    for (const board::StrayRecord& rec : st.strays) {
      out << "\n    " << describeStray(rec);
    }
    if (st.straysElsewhere > 0) {
      out << "\n    and " << st.straysElsewhere << " accesses at further places";
    }
    out << '\n';
  }
  if (r.image) {
    printImageFigures(out, *r.image);
  }
  writeVerdict(out, r.expectations, quiet);
}

void writeVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet) {
  // The counts are of the lines listed, the checks made without asking
  // included.
  std::size_t stated = 0;
  std::size_t failed = 0;
  std::string failedNames;
  std::vector<const ExpectResult*> implicitFailures;
  for (const ExpectResult& e : results) {
    failed += e.ok ? 0U : 1U;
    if (e.implicit) {
      if (!e.ok) {
        implicitFailures.push_back(&e);
      }
      continue;
    }
    ++stated;
    if (!e.ok) {
      failedNames += " " + e.name;
    }
  }
  const bool anyFailed = failed > 0;
  if (!results.empty() && (!quiet || anyFailed) && (stated > 0 || anyFailed)) {
    out << "expectations\n";
    for (const ExpectResult& e : results) {
      if (quiet && e.ok) {
        continue;
      }
      out << (e.ok ? "  ok    " : "  FAIL  ") << e.name << (e.implicit ? " (always checked)" : "")
          << ": expected " << e.wanted << ", got " << e.got << '\n';
    }
  }
  if (!anyFailed) {
    if (stated == 0) {
      out << "no expectations; the run ended with no halt and no violation\n";
    } else if (results.size() == 1) {
      out << "PASS: the one expectation holds\n";
    } else {
      out << "PASS: all " << results.size() << " expectations hold\n";
    }
    return;
  }
  out << "FAIL: " << failed << " of " << results.size()
      << (results.size() == 1 ? " expectation failed:" : " expectations failed:") << failedNames;
  const char* sep = failedNames.empty() ? " " : "; ";
  for (const ExpectResult* e : implicitFailures) {
    const char* what = e->name == "no_halt"           ? "the run halted ("
                       : e->name == "no_stray_access" ? "the firmware made stray accesses ("
                                                      : "a contract was breached (";
    out << sep << what << e->got << ")";
    sep = "; ";
  }
  out << '\n';
}

}  // namespace

// The summary names the scenario, the image and the code a halt was in:
// text from outside, made fit to print.
void printSummary(std::ostream& out, const Scenario& s, const RunSettings& settings, const RunOutcome& r,
                  bool quiet) {
  std::ostringstream text;
  writeSummary(text, s, settings, r, quiet);
  writeClean(out, text.str());
}

void printVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet) {
  std::ostringstream text;
  writeVerdict(text, results, quiet);
  writeClean(out, text.str());
}

namespace {

// What the run and sweep commands share.
struct Common {
  std::string duration;
  std::string seed;
  std::string image;
  bool noSkip = false;
};

struct RunOptions {
  std::vector<std::string> scenarios;
  std::string vcd;
  std::string vcdTimescale = "1ns";
  bool vcdIrqs = false;
  std::string events;
  std::string report;
  std::string junit;
  bool quiet = false;
  bool showDefault = false;
  std::string gdb;
};

struct SweepCommand {
  std::string scenario;
  std::string seeds;
  std::string shard;
  std::string jobs;
  std::string junit;
};

// The checked forms of the options every command takes.
struct Settings {
  std::optional<Cycles> duration;
  std::optional<std::uint64_t> seed;
  CoreFactory core;
  std::string coreArgs;  // to replay a run: "--image FILE" and the like
  std::string image;
  board::EmuOptions emuOptions;
};

std::optional<Settings> checkCommon(const Common& c, bool durationGiven, bool seedGiven, bool imageGiven,
                                    const CliEnvironment& env, std::ostream& err) {
  Settings s;
  if (durationGiven) {
    try {
      s.duration = parseDuration(c.duration);
    } catch (const std::invalid_argument& e) {
      err << kProgram << ": error: --duration: " << e.what() << '\n';
      return std::nullopt;
    }
    if (*s.duration == 0) {
      err << kProgram << ": error: --duration must be longer than 0\n";
      return std::nullopt;
    }
  }
  if (seedGiven) {
    s.seed = parseUnsigned(c.seed);
    if (!s.seed) {
      err << kProgram << ": error: --seed must be an integer from 0 to 18446744073709551615, got '" << c.seed
          << "'\n";
      return std::nullopt;
    }
  }
  s.core = env.core ? env.core : hostFirmwareCore();
  if (imageGiven) {
    const board::EmuOptions options = tarnwickOptions(!c.noSkip);
    if (!checkImage(c.image, options, err)) {
      return std::nullopt;
    }
    s.core = imageCore(c.image, options);
    s.image = c.image;
    s.emuOptions = options;
    s.coreArgs = " --image " + c.image + (c.noSkip ? " --no-skip" : "");
  }
  return s;
}

std::optional<Scenario> load(const std::string& path, std::ostream& err) {
  try {
    return path.empty() ? defaultScenario() : loadScenarioFile(path);
  } catch (const ScenarioError& e) {
    err << cleanText(e.what()) << '\n';
    return std::nullopt;
  }
}

std::string displayName(const Scenario& s) { return s.name.empty() ? s.source : s.name; }

// With several scenarios each writes its own files: run.vcd becomes
// run.<scenario>.vcd.
std::string pathFor(const std::string& path, const std::string& stem, bool several) {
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
    const auto b = static_cast<unsigned char>(c);
    return c == '"' || b < 0x20 || b == 0x7F;
  });
}

struct OneRun {
  int code = kExitOk;
  JunitSuite suite;
};

// Runs one scenario with its outputs; the timeline and summary go to
// `human`, the event log to `eventsOut` when it is standard output.
OneRun runOne(const Scenario& scenario, const std::string& stem, bool several, const RunOptions& o,
              unsigned vcdTicks, const Settings& s, std::ostream& human, std::ostream& out, std::ostream& err,
              const CliEnvironment& env, RunObserver* extra = nullptr) {
  OneRun result;
  const RunSettings settings = settingsFor(scenario, s.duration, s.seed);
  result.suite.name = displayName(scenario);
  result.suite.scenario = scenario.source;
  result.suite.seed = settings.seed;
  const std::string eventsPath = pathFor(o.events, stem, several);
  const std::string vcdPath = pathFor(o.vcd, stem, several);
  const std::string reportPath = pathFor(o.report, stem, several);

  std::vector<RunObserver*> observers;
  if (extra != nullptr) {
    observers.push_back(extra);
  }
  OutputFile eventsFile;
  OutputFile vcdFile;
  OutputFile reportFile;
  std::unique_ptr<EventLog> eventLog;
  std::unique_ptr<VcdWriter> vcd;
  std::unique_ptr<Report> report;
  std::unique_ptr<Timeline> timeline;
  std::unique_ptr<Progress> progress;
  const auto cannot = [&](const std::string& why) {
    result.code = kExitBadInput;
    result.suite.error = why;
    return result;
  };
  OutputWatch watch(err, settings.duration);
  observers.push_back(&watch);
  if (&human == &out || eventsPath == "-") {
    watch.watch(out, kStandardOutput);
  }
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
                                      displayName(scenario) + ", seed " + std::to_string(settings.seed),
                                      vcdTicks, o.vcdIrqs);
    watch.watch(vcdFile.stream(), vcdPath);
    observers.push_back(vcd.get());
  }
  if (!reportPath.empty()) {
    if (!reportFile.open(reportPath, err)) {
      return cannot("cannot write " + reportPath);
    }
    report = std::make_unique<Report>();
    observers.push_back(report.get());
  }
  if (!o.quiet) {
    timeline = std::make_unique<Timeline>(human);
    observers.push_back(timeline.get());
  }
  if (env.progress) {
    progress = std::make_unique<Progress>(err, settings.duration);
    observers.push_back(progress.get());
  }
  if (!o.quiet) {
    std::string head = std::string(kProgram) + ": " + displayName(scenario) + ", " +
                       formatDuration(settings.duration) + ", seed " + std::to_string(settings.seed) + '\n';
    if (!scenario.description.empty()) {
      head += scenario.description;
      if (scenario.description.back() != '\n') {
        head += '\n';
      }
    }
    writeClean(human, head + '\n');
  }

  RunOutcome outcome;
  try {
    outcome = runScenario(scenario, settings, s.core, observers);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    err << kProgram << ": error: cannot run " << cleanText(scenario.source) << ": " << cleanText(e.what())
        << '\n';
    return cannot(std::string("cannot run: ") + e.what());
  }
  printSummary(human, scenario, settings, outcome, o.quiet);
  human.flush();
  bool written = !watch.stopped();
  if (&human == &out || eventsPath == "-") {
    written = !reportFailure(out, kStandardOutput, err) && written;
  }
  result.suite.results = outcome.expectations;
  result.suite.seconds = outcome.wallSeconds;
  result.suite.core = coreText(outcome);

  if (eventLog) {
    written = (eventsPath == "-" || eventsFile.close(err)) && written;
  }
  if (vcd) {
    written = vcdFile.close(err) && written;
    // Beside the dump, a view of it that opens ready to read.
    const std::string gtkw = gtkwPathFor(vcdPath);
    OutputFile save;
    if (save.open(gtkw, err)) {
      writeGtkwSave(save.stream(), std::filesystem::absolute(vcdPath).string(),
                    cyclesToTicks(outcome.result.endTime, vcdTicks), o.vcdIrqs);
      written = save.close(err) && written;
    } else {
      written = false;
    }
  }
  if (report) {
    std::ostringstream full;
    printSummary(full, scenario, settings, outcome, false);
    report->write(reportFile.stream(), displayName(scenario) + ", seed " + std::to_string(settings.seed),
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
  result.code = !written ? kExitBadInput : outcome.allHeld() ? kExitOk : kExitExpectation;
  return result;
}

bool writeJunitFile(const std::string& path, const std::vector<JunitSuite>& suites, std::ostream& err) {
  OutputFile f;
  if (!f.open(path, err)) {
    return false;
  }
  writeJunit(f.stream(), suites);
  return f.close(err);
}

// One scenario under gdb: the server listens on the loopback, the run waits
// halted at the reset vector for a client, and the session goes on until the
// client kills, detaches or leaves. `monitor reset` runs the scenario again
// from power-up.
int runUnderGdb(const RunOptions& o, std::uint16_t port, const Settings& s, std::ostream& human,
                std::ostream& out, std::ostream& err, const CliEnvironment& env) {
  const std::string path = o.scenarios.empty() ? std::string() : o.scenarios.front();
  const std::optional<Scenario> scenario = load(path, err);
  if (!scenario) {
    return kExitBadInput;
  }
  std::unique_ptr<gdb::Listener> listener;
  try {
    listener = std::make_unique<gdb::Listener>(port);
  } catch (const std::runtime_error& e) {
    err << kProgram << ": error: --gdb: " << e.what() << '\n';
    return kExitBadInput;
  }
  human << kProgram << ": gdb server listening on 127.0.0.1:" << listener->port()
        << "; the run waits halted at the reset vector for a debugger" << std::endl;
  std::unique_ptr<gdb::SocketChannel> channel;
  try {
    channel = listener->accept();
  } catch (const std::runtime_error& e) {
    err << kProgram << ": error: --gdb: " << e.what() << '\n';
    return kExitBadInput;
  }
  listener.reset();  // one client per run
  TimelineTail tail;
  gdb::EmuTarget target([&tail](std::size_t n) { return tail.last(n); });
  gdb::Session session(target, *channel);
  std::thread served([&] { target.sessionEnded(session.serve()); });
  Settings debugged = s;
  debugged.core = debuggedImageCore(s.image, s.emuOptions, target, channel->interrupt());
  const unsigned ticks = *parseTimescale(o.vcdTimescale);
  const std::string stem = path.empty() ? "built-in" : std::filesystem::path(path).stem().string();
  OneRun r;
  do {
    target.beginRun();
    r = runOne(*scenario, stem, false, o, ticks, debugged, human, out, err, env, &tail);
  } while (target.takePowerUp());
  target.runsOver(r.code);
  served.join();
  if (!o.junit.empty() && !writeJunitFile(o.junit, {r.suite}, err)) {
    return kExitBadInput;
  }
  return r.code;
}

int runScenarios(const RunOptions& o, const Settings& s, std::ostream& out, std::ostream& err,
                 const CliEnvironment& env) {
  // The event log on standard output pushes everything meant for a person to
  // standard error.
  std::ostream& human = o.events == "-" ? err : out;
  if (!o.gdb.empty()) {
    return runUnderGdb(o, *gdb::parseListenAddress(o.gdb), s, human, out, err, env);
  }
  std::vector<std::string> paths = o.scenarios;
  if (paths.empty()) {
    paths.emplace_back();  // the built-in scenario
  }
  const bool several = paths.size() > 1;
  const unsigned ticks = *parseTimescale(o.vcdTimescale);
  std::vector<JunitSuite> suites;
  std::map<std::string, int> stems;
  int worst = kExitOk;
  for (const std::string& path : paths) {
    // With standard output failed, what the next runs print would be lost.
    if (reportFailure(out, kStandardOutput, err)) {
      worst = kExitBadInput;
      break;
    }
    std::string stem = path.empty() ? "built-in" : std::filesystem::path(path).stem().string();
    if (const int n = ++stems[stem]; n > 1) {
      stem += "-" + std::to_string(n);
    }
    const std::optional<Scenario> scenario = load(path, err);
    if (!scenario) {
      JunitSuite bad;
      bad.name = path;
      bad.scenario = path;
      bad.error = "the scenario cannot be loaded";
      suites.push_back(std::move(bad));
      worst = std::max(worst, kExitBadInput);
      continue;
    }
    OneRun r = runOne(*scenario, stem, several, o, ticks, s, human, out, err, env);
    worst = std::max(worst, r.code);
    suites.push_back(std::move(r.suite));
  }
  if (!o.junit.empty() && !writeJunitFile(o.junit, suites, err)) {
    worst = kExitBadInput;
  }
  return worst;
}

// ---------------------------------------------------------------- sweep

std::string progressBar(std::uint64_t done, std::uint64_t total, std::uint64_t failed) {
  constexpr int kWidth = 30;
  const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
  return "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(done) + "/" +
         std::to_string(total) + " seeds, " + std::to_string(failed) + " failed ";
}

struct SweepSeeds {
  SeedRange all;  // as --seeds gives them
  SeedRange run;  // this shard's
};

// The seeds a sweep runs, checked: a shard that gets none and a sweep larger
// than one may be are refused before anything runs.
std::optional<SweepSeeds> sweepSeeds(const SweepCommand& c, std::ostream& err) {
  const std::optional<SeedRange> all = parseSeedRange(c.seeds);
  if (!all) {
    err << kProgram
        << ": error: --seeds must be N or A-B with A <= B, each from 0 to 18446744073709551615, got '"
        << cleanText(c.seeds) << "'\n";
    return std::nullopt;
  }
  SeedRange seeds = *all;
  std::optional<Shard> shard;
  if (!c.shard.empty()) {
    shard = parseShard(c.shard);
    if (!shard) {
      err << kProgram << ": error: --shard must be K/N with 1 <= K <= N, got '" << cleanText(c.shard)
          << "'\n";
      return std::nullopt;
    }
    seeds = shardOf(*all, *shard);
  }
  const SeedCount count = all->count();
  if (seeds.count() == 0) {
    // More shards than seeds: a job of the array would pass having run
    // nothing.
    err << kProgram << ": error: --shard " << c.shard << " gets no seeds: " << countText(count)
        << (count == 1 ? " seed" : " seeds") << " among " << (shard ? shard->count : 1)
        << " shards; use at most " << countText(count) << " shards\n";
    return std::nullopt;
  }
  if (seeds.count() > kMaxSweepSeeds) {
    // Enough shards that each gets at most the limit.
    const SeedCount shards = (count + kMaxSweepSeeds - 1) / kMaxSweepSeeds;
    err << kProgram << ": error: --seeds " << c.seeds;
    if (shard) {
      err << " --shard " << c.shard;
    }
    err << " makes a sweep of " << countText(seeds.count()) << " seeds, more than the " << kMaxSweepSeeds
        << " one sweep runs; split it with --shard K/N, N at least " << countText(shards) << '\n';
    return std::nullopt;
  }
  return SweepSeeds{*all, seeds};
}

int runSweepCommand(const SweepCommand& c, const Common& common, const Settings& s, std::ostream& out,
                    std::ostream& err, const CliEnvironment& env) {
  const std::optional<SweepSeeds> checked = sweepSeeds(c, err);
  if (!checked) {
    return kExitBadInput;
  }
  const SeedRange seeds = checked->run;
  const SeedRange& all = checked->all;
  std::optional<unsigned> jobs;
  if (!c.jobs.empty()) {
    jobs = parseJobs(c.jobs);
    if (!jobs) {
      err << kProgram << ": error: --jobs must be a number of workers from 1 to " << kMaxSweepJobs
          << ", got '" << cleanText(c.jobs) << "'\n";
      return kExitBadInput;
    }
  }
  const std::optional<Scenario> scenario = load(c.scenario, err);
  if (!scenario) {
    return kExitBadInput;
  }
  const auto total = static_cast<std::uint64_t>(seeds.count());
  SweepOptions options;
  options.jobs = jobs.value_or(std::clamp(std::thread::hardware_concurrency(), 1U, kMaxSweepJobs));
  options.duration = s.duration;
  // Passing seeds are counted, not kept, unless JUnit lists them.
  options.junit = !c.junit.empty();
  options.keepPassed = options.junit;
  options.keepResults = false;
  if (env.progress) {
    options.progress = [&err, total](std::uint64_t done, std::uint64_t failed) {
      err << progressBar(done, total, failed) << std::flush;
    };
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<SeedResult> results = runSweep(*scenario, seeds, s.core, options);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (env.progress) {
    err << '\n';
  }

  std::uint64_t failed = 0;
  std::uint64_t errors = 0;
  for (const SeedResult& r : results) {
    failed += r.passed ? 0U : 1U;
    errors += r.error ? 1U : 0U;
  }
  char speed[96];
  const auto workers = static_cast<unsigned>(std::min<std::uint64_t>(options.jobs, total));
  std::snprintf(speed, sizeof speed, "%.1f s wall, %.1f seeds per second on %u worker%s", wall,
                wall > 0 ? static_cast<double>(total) / wall : 0.0, workers, workers == 1 ? "" : "s");
  // The table names the scenario and what failed (halts name code from an
  // image): made fit to print as a whole.
  std::ostringstream table;
  table << "sweep: " << displayName(*scenario) << ", seeds " << seeds.first << " to " << seeds.last;
  if (!c.shard.empty()) {
    table << " (shard " << c.shard << " of " << all.first << " to " << all.last << ")";
  }
  table << "\n  " << total - failed << " of " << total << " seeds passed  (" << speed << ")\n";
  if (failed > 0) {
    table << "  failed seeds:\n";
    const std::string replay = std::string(kProgram) + s.coreArgs +
                               (common.duration.empty() ? "" : " --duration " + common.duration) + " --seed ";
    for (const SeedResult& r : results) {
      if (!r.passed) {
        table << "    seed " << r.seed << ": " << r.failure << "\n      replay: " << replay << r.seed
              << (c.scenario.empty() ? "" : " " + c.scenario) << '\n';
      }
    }
  }
  writeClean(out, table.str());
  if (options.junit) {
    std::vector<JunitPart> parts;
    parts.reserve(results.size());
    for (SeedResult& r : results) {
      parts.push_back(std::move(r.junit));
    }
    results.clear();
    OutputFile f;
    if (!f.open(c.junit, err)) {
      return kExitBadInput;
    }
    writeJunit(f.stream(), parts);
    if (!f.close(err)) {
      return kExitBadInput;
    }
  }
  if (errors > 0) {
    return kExitBadInput;
  }
  return failed > 0 ? kExitExpectation : kExitOk;
}

std::string versionText() {
  return std::string(kProgram) + " " + TW_VERSION +
         "\nRuns the Tarnwick firmware on its virtual board; see the README for scenarios and outputs.\n";
}

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const CliEnvironment& env) {
  Common common;
  RunOptions o;
  SweepCommand sw;
  CLI::App app{
      "Runs the Tarnwick firmware from power-up on the virtual board under one scenario or several and shows "
      "what happened: a timeline on standard output, a summary, and optionally an event log, a waveform "
      "dump, "
      "an HTML report and JUnit XML.\n"
      "Exit status: 0 every expectation held, 1 an expectation failed or a run halted or breached a "
      "contract its scenario does not expect, 2 bad input or a run could not start; with several "
      "scenarios, the worst of them.",
      kProgram};
  app.set_version_flag("--version", versionText(), "Print the version and exit");
  const auto addCommon = [&common](CLI::App& a, bool withSeed) {
    CLI::Option* duration =
        a.add_option("--duration", common.duration,
                     "Simulated time to run, e.g. 500ms, 12s, 1h (overrides the scenario)")
            ->type_name("TIME");
    CLI::Option* seed = withSeed
                            ? a.add_option("--seed", common.seed,
                                           "Seed of the run, an integer from 0 to 2^64 - 1 (overrides the "
                                           "scenario)")
                                  ->type_name("N")
                            : nullptr;
    CLI::Option* image =
        a.add_option("--image", common.image,
                     "Run this firmware image (ELF) on the emulated CPU instead of the host build")
            ->type_name("FILE");
    a.add_flag("--no-skip", common.noSkip,
               "With --image: run every instruction, with no fast-forward over idle time (much slower; "
               "for comparison)")
        ->needs(image);
    return std::tuple{duration, seed, image};
  };
  const auto [durationOpt, seedOpt, imageOpt] = addCommon(app, true);
  CLI::Option* scenarioOpt =
      app.add_option("SCENARIO", o.scenarios,
                     "Scenario files (YAML); each runs in turn. Without one a built-in scenario runs");
  CLI::Option* vcdOpt =
      app.add_option("--vcd", o.vcd,
                     "Write every pin as a value change dump to FILE, and beside it a GTKWave "
                     "save file (FILE with .gtkw) that opens it ready to read")
          ->type_name("FILE");
  app.add_option(
         "--vcd-timescale", o.vcdTimescale,
         "Time unit of the dump: 1ns (default), 10ns, 100ns or 1us; changes closer than one unit merge")
      ->type_name("UNIT");
  app.add_flag("--vcd-irqs", o.vcdIrqs,
               "With --vcd: add each interrupt's request line and the active state of its handler");
  CLI::Option* eventsOpt =
      app.add_option(
             "--events", o.events,
             "Write every event as JSON Lines to FILE; - writes them to standard output, and the timeline "
             "and summary then go to standard error")
          ->type_name("FILE");
  CLI::Option* reportOpt =
      app.add_option("--report", o.report,
                     "Write the run as one self-contained HTML page to FILE: every lane, every transaction, "
                     "zoomable from the whole run to single bits")
          ->type_name("FILE.html");
  CLI::Option* junitOpt =
      app.add_option(
             "--junit", o.junit,
             "Write the verdicts as JUnit XML to FILE: a test suite per scenario run, a test case per "
             "expectation and one for no halt, no violation, no stray access")
          ->type_name("FILE.xml");
  app.add_flag("--quiet,-q", o.quiet, "No timeline: the summary and failed expectations only");
  CLI::Option* gdbOpt =
      app.add_option("--gdb", o.gdb,
                     "With --image: serve the GDB remote protocol on PORT or 127.0.0.1:PORT (the loopback "
                     "only; 0 picks a free port, printed): the run starts halted at the reset vector and "
                     "waits for a debugger, and virtual time stands still while the core is halted")
          ->type_name("PORT");
  app.add_flag("--show-default", o.showDefault, "Print the built-in scenario and exit");

  CLI::App* sweep = app.add_subcommand(
      "sweep",
      "Runs one scenario once per seed on worker threads and ends with a table of the failing seeds and the "
      "command that replays each alone. The same sweep gives the same table whatever the number of workers.");
  const auto [sweepDuration, unusedSeed, sweepImage] = addCommon(*sweep, false);
  (void)unusedSeed;
  CLI::Option* sweepScenario =
      sweep->add_option("SCENARIO", sw.scenario, "Scenario file (YAML); without one the built-in scenario");
  CLI::Option* seedsOpt =
      sweep
          ->add_option("--seeds", sw.seeds,
                       "Seeds to run: N or A-B, both included; at most " + std::to_string(kMaxSweepSeeds) +
                           " in one sweep (--shard splits more)")
          ->type_name("A-B")
          ->required();
  CLI::Option* jobsOpt =
      sweep
          ->add_option("--jobs,-j", sw.jobs,
                       "Worker threads, 1 to " + std::to_string(kMaxSweepJobs) + " (default: one per core)")
          ->type_name("N");
  CLI::Option* shardOpt =
      sweep
          ->add_option(
              "--shard", sw.shard,
              "Run only the K-th (1 to N) of N disjoint, consecutive slices of the seeds, for job arrays")
          ->type_name("K/N");
  CLI::Option* sweepJunit =
      sweep->add_option("--junit", sw.junit, "Write the verdicts as JUnit XML to FILE: a test suite per seed")
          ->type_name("FILE.xml");

  std::vector<const char*> argv{kProgram};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    out << versionText();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    err << kProgram << ": error: " << cleanText(e.what()) << "\nRun with --help for the options.\n";
    return kExitBadInput;
  }

  const bool sweeping = sweep->parsed();
  if (!sweeping && o.showDefault) {
    out << defaultScenarioText();
    return kExitOk;
  }
  // A value given, even an empty one, is a value to check: an empty one
  // never stands for the default.
  const std::pair<CLI::Option*, const char*> files[] = {{vcdOpt, "--vcd"},
                                                        {eventsOpt, "--events"},
                                                        {reportOpt, "--report"},
                                                        {junitOpt, "--junit"},
                                                        {sweepJunit, "--junit"}};
  for (const auto& [opt, name] : files) {
    if (opt->count() > 0 && opt->as<std::string>().empty()) {
      err << kProgram << ": error: " << name << " needs the name of a file to write\n";
      return kExitBadInput;
    }
    // Only the event log goes to standard output; the others would have
    // written a file named "-".
    if (opt->count() > 0 && opt->as<std::string>() == "-" && opt != eventsOpt) {
      err << kProgram << ": error: " << name
          << " writes a file, not standard output: name one (./- for a file named -)\n";
      return kExitBadInput;
    }
  }
  const std::pair<CLI::Option*, const char*> values[] = {{seedsOpt, "--seeds needs N or A-B"},
                                                         {jobsOpt, "--jobs needs a number of workers"},
                                                         {shardOpt, "--shard needs K/N"},
                                                         {gdbOpt, "--gdb needs PORT or 127.0.0.1:PORT"}};
  for (const auto& [opt, message] : values) {
    if (opt->count() > 0 && opt->as<std::string>().empty()) {
      err << kProgram << ": error: " << message << ", got an empty value\n";
      return kExitBadInput;
    }
  }
  for (const CLI::Option* opt : {scenarioOpt, sweepScenario}) {
    const auto& given = opt->results();
    if (std::any_of(given.begin(), given.end(), [](const std::string& g) { return g.empty(); })) {
      err << kProgram << ": error: a scenario file name is empty (without one the built-in scenario runs)\n";
      return kExitBadInput;
    }
  }
  const bool durationGiven = durationOpt->count() > 0 || sweepDuration->count() > 0;
  const std::optional<Settings> settings =
      checkCommon(common, durationGiven, seedOpt->count() > 0 && !sweeping,
                  imageOpt->count() > 0 || sweepImage->count() > 0, env, err);
  if (!settings) {
    return kExitBadInput;
  }
  if (sweeping && gdbOpt->count() > 0) {
    err << kProgram << ": error: --gdb debugs one run, not a sweep\n";
    return kExitBadInput;
  }
  if (sweeping) {
    return runSweepCommand(sw, common, *settings, out, err, env);
  }
  if (gdbOpt->count() > 0) {
    if (imageOpt->count() == 0) {
      err << kProgram << ": error: --gdb needs --image: gdb debugs the image on the emulated CPU\n";
      return kExitBadInput;
    }
    if (!gdb::parseListenAddress(o.gdb)) {
      err << kProgram
          << ": error: --gdb takes PORT or 127.0.0.1:PORT (it listens on the loopback only), got '" << o.gdb
          << "'\n";
      return kExitBadInput;
    }
    if (o.scenarios.size() > 1) {
      err << kProgram << ": error: --gdb debugs one scenario at a time, got " << o.scenarios.size() << '\n';
      return kExitBadInput;
    }
  }
  if (!parseTimescale(o.vcdTimescale)) {
    err << kProgram << ": error: --vcd-timescale must be 1ns, 10ns, 100ns or 1us, got '" << o.vcdTimescale
        << "'\n";
    return kExitBadInput;
  }
  if (o.vcd.empty() && o.vcdIrqs) {
    err << kProgram << ": error: --vcd-irqs needs --vcd\n";
    return kExitBadInput;
  }
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--vcd", &o.vcd}, {"--events", &o.events}, {"--report", &o.report}, {"--junit", &o.junit}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[i].second->empty() && !outputs[j].second->empty() && *outputs[i].second != "-" &&
          samePath(*outputs[i].second, *outputs[j].second)) {
        err << kProgram << ": error: " << outputs[i].first << " and " << outputs[j].first
            << " name the same file " << *outputs[i].second << '\n';
        return kExitBadInput;
      }
    }
  }
  return runScenarios(o, *settings, out, err, env);
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliEnvironment& env) {
  int code = kExitOk;
  try {
    code = runCommand(args, out, err, env);
  } catch (const std::bad_alloc&) {
    err << kProgram << ": error: out of memory\n";
    code = kExitBadInput;
  }
  // Whatever went to standard output (a timeline, a table, the built-in
  // scenario, the help) is only written once it is flushed.
  out.flush();
  if (reportFailure(out, kStandardOutput, err)) {
    return kExitBadInput;
  }
  return code;
}

}  // namespace tw::sim
