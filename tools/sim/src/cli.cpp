#include "tw/sim/cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "tw/sim/duration.h"
#include "tw/sim/event_log.h"
#include "tw/sim/progress.h"
#include "tw/sim/report.h"
#include "tw/sim/timeline.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

namespace {

struct Options {
  std::string scenario;
  std::string duration;
  std::string vcd;
  std::string events;
  std::string report;
  std::string seed;
  std::string image;
  bool noSkip = false;
  bool quiet = false;
  bool showDefault = false;
};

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

class OutputFile {
 public:
  bool open(const std::string& path, std::ostream& err) {
    path_ = path;
    stream_.open(path, std::ios::binary | std::ios::trunc);
    if (!stream_) {
      err << kProgram << ": error: cannot write " << path << ": " << std::strerror(errno) << '\n';
      return false;
    }
    return true;
  }
  std::ostream& stream() { return stream_; }
  bool close(std::ostream& err) {
    stream_.close();
    if (!stream_) {
      err << kProgram << ": error: writing " << path_ << " failed\n";
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  std::ofstream stream_;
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
    err << kProgram << ": error: --image: cannot read " << path << ": "
        << (ec ? ec.message() : std::string("no such file")) << '\n';
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    err << kProgram << ": error: --image: " << path << " is a directory, not an image\n";
    return false;
  }
  try {
    const board::EmuCore probe(path, options);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    err << kProgram << ": error: --image: " << e.what() << '\n';
    return false;
  }
  return true;
}

}  // namespace

void printSummary(std::ostream& out, const Scenario& s, const RunSettings& settings, const RunOutcome& r,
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
    out << "done at " << formatDuration(*st.configuredAt) << '\n';
  } else {
    out << "not done (" << st.configWritesDone << " of 8 writes acknowledged)\n";
  }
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
      out << "\n    at " << formatDuration(v.t) << ": " << v.what;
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
  printVerdict(out, r.expectations, quiet);
}

void printVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet) {
  std::size_t stated = 0;
  std::size_t failed = 0;
  std::string failedNames;
  std::vector<const ExpectResult*> implicitFailures;
  for (const ExpectResult& e : results) {
    if (e.implicit) {
      if (!e.ok) {
        implicitFailures.push_back(&e);
      }
      continue;
    }
    ++stated;
    if (!e.ok) {
      ++failed;
      failedNames += " " + e.name;
    }
  }
  const bool anyFailed = failed > 0 || !implicitFailures.empty();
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
    } else {
      out << "PASS: all " << stated << " expectations hold\n";
    }
    return;
  }
  out << "FAIL: ";
  const char* sep = "";
  if (failed > 0) {
    out << failed << " of " << stated << " expectations failed:" << failedNames;
    sep = "; ";
  }
  for (const ExpectResult* e : implicitFailures) {
    const char* what = e->name == "no_halt"           ? "the run halted ("
                       : e->name == "no_stray_access" ? "the firmware made stray accesses ("
                                                      : "a contract was breached (";
    out << sep << what << e->got << ")";
    sep = "; ";
  }
  out << '\n';
}

namespace {

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const CliEnvironment& env) {
  Options o;
  CLI::App app{
      "Runs the Tarnwick firmware from power-up on the virtual board under a scenario and shows what "
      "happened: a timeline on standard output, a summary, and optionally an event log and a waveform dump.\n"
      "Exit status: 0 every expectation held, 1 an expectation failed or the run halted or breached a "
      "contract the scenario does not expect, 2 bad input or the run could not start.",
      kProgram};
  app.add_option("SCENARIO", o.scenario, "Scenario file (YAML); without one a built-in scenario runs");
  CLI::Option* durationOpt =
      app.add_option("--duration", o.duration,
                     "Simulated time to run, e.g. 500ms, 12s, 1h (overrides the scenario)")
          ->type_name("TIME");
  CLI::Option* vcdOpt =
      app.add_option("--vcd", o.vcd, "Write every pin as a value change dump to FILE")->type_name("FILE");
  CLI::Option* eventsOpt =
      app.add_option("--events", o.events, "Write every event as JSON Lines to FILE")->type_name("FILE");
  CLI::Option* reportOpt =
      app.add_option("--report", o.report,
                     "Write the run as one self-contained HTML page to FILE: every lane, every transaction, "
                     "zoomable from the whole run to single bits")
          ->type_name("FILE.html");
  CLI::Option* seedOpt =
      app.add_option("--seed", o.seed,
                     "Seed of the run, an integer from 0 to 2^64 - 1 (overrides the scenario)")
          ->type_name("N");
  CLI::Option* image =
      app.add_option("--image", o.image,
                     "Run this firmware image (ELF) on the emulated CPU instead of the host build")
          ->type_name("FILE");
  app.add_flag("--no-skip", o.noSkip,
               "With --image: run every instruction, with no fast-forward over idle time (much slower; "
               "for comparison)")
      ->needs(image);
  app.add_flag("--quiet,-q", o.quiet, "No timeline: the summary and failed expectations only");
  app.add_flag("--show-default", o.showDefault, "Print the built-in scenario and exit");

  std::vector<const char*> argv{kProgram};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    err << kProgram << ": error: " << e.what() << "\nRun with --help for the options.\n";
    return kExitBadInput;
  }

  if (o.showDefault) {
    out << defaultScenarioText();
    return kExitOk;
  }

  // A value given, even an empty one, is a value to check.
  for (const auto& [opt, name] :
       {std::pair{vcdOpt, "--vcd"}, std::pair{eventsOpt, "--events"}, std::pair{reportOpt, "--report"}}) {
    if (opt->count() > 0 && opt->as<std::string>().empty()) {
      err << kProgram << ": error: " << name << " needs the name of a file to write\n";
      return kExitBadInput;
    }
  }
  std::optional<Cycles> duration;
  if (durationOpt->count() > 0) {
    try {
      duration = parseDuration(o.duration);
    } catch (const std::invalid_argument& e) {
      err << kProgram << ": error: --duration: " << e.what() << '\n';
      return kExitBadInput;
    }
    if (*duration == 0) {
      err << kProgram << ": error: --duration must be longer than 0\n";
      return kExitBadInput;
    }
  }
  std::optional<std::uint64_t> seed;
  if (seedOpt->count() > 0) {
    seed = parseUnsigned(o.seed);
    if (!seed) {
      err << kProgram << ": error: --seed must be an integer from 0 to 18446744073709551615, got '" << o.seed
          << "'\n";
      return kExitBadInput;
    }
  }

  Scenario scenario;
  try {
    scenario = o.scenario.empty() ? parseScenario(defaultScenarioText(), kDefaultScenarioSource)
                                  : loadScenarioFile(o.scenario);
  } catch (const ScenarioError& e) {
    err << e.what() << '\n';
    return kExitBadInput;
  }
  const RunSettings settings = settingsFor(scenario, duration, seed);

  CoreFactory core = env.core ? env.core : hostFirmwareCore();
  if (image->count() > 0) {
    const board::EmuOptions options{!o.noSkip};
    if (!checkImage(o.image, options, err)) {
      return kExitBadInput;
    }
    core = imageCore(o.image, options);
  }

  const std::pair<const char*, const std::string*> outputs[] = {
      {"--vcd", &o.vcd}, {"--events", &o.events}, {"--report", &o.report}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[i].second->empty() && !outputs[j].second->empty() &&
          samePath(*outputs[i].second, *outputs[j].second)) {
        err << kProgram << ": error: " << outputs[i].first << " and " << outputs[j].first
            << " name the same file " << *outputs[i].second << '\n';
        return kExitBadInput;
      }
    }
  }
  std::vector<RunObserver*> observers;
  OutputFile eventsFile;
  OutputFile vcdFile;
  std::unique_ptr<EventLog> eventLog;
  std::unique_ptr<VcdWriter> vcd;
  OutputFile reportFile;
  std::unique_ptr<Report> report;
  std::unique_ptr<Timeline> timeline;
  std::unique_ptr<Progress> progress;
  if (!o.events.empty()) {
    if (!eventsFile.open(o.events, err)) {
      return kExitBadInput;
    }
    eventLog = std::make_unique<EventLog>(eventsFile.stream());
    observers.push_back(eventLog.get());
  }
  if (!o.vcd.empty()) {
    if (!vcdFile.open(o.vcd, err)) {
      return kExitBadInput;
    }
    vcd = std::make_unique<VcdWriter>(vcdFile.stream(),
                                      (scenario.name.empty() ? scenario.source : scenario.name) + ", seed " +
                                          std::to_string(settings.seed));
    observers.push_back(vcd.get());
  }
  if (!o.report.empty()) {
    if (!reportFile.open(o.report, err)) {
      return kExitBadInput;
    }
    report = std::make_unique<Report>();
    observers.push_back(report.get());
  }
  if (!o.quiet) {
    timeline = std::make_unique<Timeline>(out);
    observers.push_back(timeline.get());
  }
  if (env.progress) {
    progress = std::make_unique<Progress>(err, settings.duration);
    observers.push_back(progress.get());
  }

  if (!o.quiet) {
    out << kProgram << ": " << (scenario.name.empty() ? scenario.source : scenario.name) << ", "
        << formatDuration(settings.duration) << ", seed " << settings.seed << '\n';
    if (!scenario.description.empty()) {
      out << scenario.description;
      if (scenario.description.back() != '\n') {
        out << '\n';
      }
    }
    out << '\n';
  }

  RunOutcome outcome;
  try {
    outcome = runScenario(scenario, settings, core, observers);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    err << kProgram << ": error: cannot run " << (o.scenario.empty() ? kDefaultScenarioSource : o.scenario)
        << ": " << e.what() << '\n';
    return kExitBadInput;
  }
  std::ostringstream summary;
  printSummary(summary, scenario, settings, outcome, o.quiet);
  out << summary.str();
  out.flush();

  bool written = true;
  if (eventLog) {
    written = eventsFile.close(err) && written;
  }
  if (vcd) {
    written = vcdFile.close(err) && written;
  }
  if (report) {
    std::ostringstream full;
    printSummary(full, scenario, settings, outcome, false);
    report->write(
        reportFile.stream(),
        (scenario.name.empty() ? scenario.source : scenario.name) + ", seed " + std::to_string(settings.seed),
        full.str());
    written = reportFile.close(err) && written;
  }
  if (!written) {
    return kExitBadInput;
  }
  return outcome.allHeld() ? kExitOk : kExitExpectation;
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliEnvironment& env) {
  try {
    return runCommand(args, out, err, env);
  } catch (const std::bad_alloc&) {
    err << kProgram << ": error: out of memory\n";
    return kExitBadInput;
  }
}

}  // namespace tw::sim
