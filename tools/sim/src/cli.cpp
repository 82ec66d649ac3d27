// The command line: CLI11's reading of the options, help and version, and the command picked.
#include "tw/sim/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "tw/gdb/socket.h"
#include "tw/sim/checks.h"
#include "tw/sim/coverage.h"
#include "tw/sim/explore_command.h"
#include "tw/sim/gdb_run.h"
#include "tw/sim/options.h"
#include "tw/sim/output_file.h"
#include "tw/sim/run_command.h"
#include "tw/sim/scenario.h"
#include "tw/sim/sweep.h"
#include "tw/sim/sweep_command.h"
#include "tw/sim/text.h"
#include "tw/sim/version.h"

namespace tw::sim {

namespace {

// Serves both the --version flag registered on the app and the handler that prints the version, so
// the two give the same text.
std::string versionText() {
  return std::string(kProgram) + " " + TW_VERSION + " (" + std::string(buildCommit()) +
         ")\nRuns the Tarnwick firmware on its virtual board; see the README for scenarios and outputs.\n";
}

// Works in a fixed order: register the options, parse, refuse bad or clashing values, let
// checkShared settle the core and the overrides, open the coverage session if one is asked for,
// then hand over to one of explore, sweep, a debugger run or plain runs. A refusal writes one
// message to err and returns kExitBadInput before any run starts. std::bad_alloc is left to
// runCli.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const CliEnvironment& env) {
  // The options registered below are bound to the fields of these four structs by reference and
  // parse() fills them, so they have to be declared before the app and stay in place until it is
  // done.
  SharedArgs shared;
  RunArgs runArgs;
  SweepArgs sweepArgs;
  ExploreArgs exploreArgs;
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
  // Registers the options that the plain run and both subcommands share. The three sets write to
  // the same SharedArgs, so --image before the command word and --image after it end in the same
  // field. The subcommands pass false for withSeed: sweep takes its seeds from --seeds, and
  // explore drops the seed.
  const auto addCommon = [&shared](CLI::App& a, bool withSeed) {
    a.add_option("--duration", shared.duration,
                 "Simulated time to run, e.g. 500ms, 12s, 1h (overrides the scenario)")
        ->type_name("TIME");
    if (withSeed) {
      a.add_option("--seed", shared.seed,
                   "Seed of the run, an integer from 0 to 2^64 - 1 (overrides the scenario)")
          ->type_name("N");
    }
    // Kept so that --no-skip can name the --image of the same app. The requirement is checked per
    // app: in "--image fw.elf sweep --no-skip" the sweep's own --image is absent and the parse
    // fails, although shared.image is set.
    CLI::Option* image =
        a.add_option("--image", shared.image,
                     "Run this firmware image (ELF) on the emulated CPU instead of the host build")
            ->type_name("FILE");
    a.add_option("--coverage", shared.coverage,
                 "Write the coverage of every run as an lcov tracefile to FILE (lines, functions, branches; "
                 "merged over the scenarios or seeds), and the register coverage of every device model "
                 "beside it (FILE.registers.json). On the image from the instructions it executed; the "
                 "host build needs the coverage preset")
        ->type_name("FILE.info");
    a.add_flag("--no-skip", shared.noSkip,
               "With --image: run every instruction, with no fast-forward over idle time (much slower; "
               "for comparison)")
        ->needs(image);
  };
  addCommon(app, true);
  // Looks --image up by name on the main app, so addCommon must have run on it first; CLI11 throws
  // on a name that is not registered yet.
  app.add_flag("--semihosting", shared.semihosting,
               "With --image: semihosting for test images: a bkpt 0xAB is a call on the host (console "
               "output beside the timeline, exit ending the run with its status)")
      ->needs("--image");
  // The option pointers kept from here on belong to the app. The checks after the parse need them
  // because the bound fields alone cannot tell an option given with an empty value from one not
  // given.
  CLI::Option* scenarioOpt =
      app.add_option("SCENARIO", runArgs.scenarios,
                     "Scenario files (YAML); each runs in turn. Without one a built-in scenario runs");
  CLI::Option* vcdOpt =
      app.add_option("--vcd", runArgs.vcd,
                     "Write every pin as a value change dump to FILE, and beside it a GTKWave "
                     "save file (FILE with .gtkw) that opens it ready to read")
          ->type_name("FILE");
  app.add_option(
         "--vcd-timescale", runArgs.vcdTimescale,
         "Time unit of the dump: 1ns (default), 10ns, 100ns or 1us; changes closer than one unit merge")
      ->type_name("UNIT");
  app.add_flag("--vcd-irqs", runArgs.vcdIrqs,
               "With --vcd: add each interrupt's request line and the active state of its handler");
  CLI::Option* eventsOpt =
      app.add_option(
             "--events", runArgs.events,
             "Write every event as JSON Lines to FILE; - writes them to standard output, and the timeline "
             "and summary then go to standard error")
          ->type_name("FILE");
  CLI::Option* reportOpt =
      app.add_option("--report", runArgs.report,
                     "Write the run as one self-contained HTML page to FILE: every lane, every transaction, "
                     "zoomable from the whole run to single bits")
          ->type_name("FILE.html");
  CLI::Option* junitOpt =
      app.add_option(
             "--junit", runArgs.junit,
             "Write the verdicts as JUnit XML to FILE: a test suite per scenario run, a test case per "
             "expectation and one for no halt, no violation, no stray access")
          ->type_name("FILE.xml");
  app.add_flag("--quiet,-q", runArgs.quiet, "No timeline: the summary and failed expectations only");
  CLI::Option* gdbOpt =
      app.add_option("--gdb", runArgs.gdb,
                     "With --image: serve the GDB remote protocol on PORT, 127.0.0.1:PORT or "
                     "localhost:PORT (the loopback only; 0 picks a free port, printed): the run starts "
                     "halted at the reset vector and waits for a debugger, and virtual time stands still "
                     "while the core is halted")
          ->type_name("PORT");
  app.add_flag("--show-default", runArgs.showDefault, "Print the built-in scenario and exit");

  // The main app's options are still accepted before the command word, so fields of runArgs may be
  // filled even when a sweep or explore runs. That is why the later checks look at the main
  // options too.
  CLI::App* sweep = app.add_subcommand(
      "sweep",
      "Runs one scenario once per seed on worker threads and ends with a table of the failing seeds and the "
      "command that replays each alone. The same sweep gives the same table whatever the number of workers.");
  addCommon(*sweep, false);
  CLI::Option* sweepScenario = sweep->add_option("SCENARIO", sweepArgs.scenario,
                                                 "Scenario file (YAML); without one the built-in scenario");
  // Required, so a sweep without --seeds is already a parse error and exits with kExitBadInput.
  CLI::Option* seedsOpt =
      sweep
          ->add_option("--seeds", sweepArgs.seeds,
                       "Seeds to run: N or A-B, both included; at most " + std::to_string(kMaxSweepSeeds) +
                           " in one sweep (--shard splits more)")
          ->type_name("A-B")
          ->required();
  CLI::Option* jobsOpt =
      sweep
          ->add_option("--jobs,-j", sweepArgs.jobs,
                       "Worker threads, 1 to " + std::to_string(kMaxSweepJobs) + " (default: one per core)")
          ->type_name("N");
  CLI::Option* shardOpt =
      sweep
          ->add_option(
              "--shard", sweepArgs.shard,
              "Run only the K-th (1 to N) of N disjoint, consecutive slices of the seeds, for job arrays")
          ->type_name("K/N");
  CLI::Option* sweepJunit = sweep
                                ->add_option("--junit", sweepArgs.junit,
                                             "Write the verdicts as JUnit XML to FILE: a test suite per seed")
                                ->type_name("FILE.xml");

  CLI::App* exploreCmd = app.add_subcommand(
      "explore",
      "Races on the image: records which memory each interrupt handler touches, then forks the run before "
      "every thread-mode instruction that touches it while the handler could pre-empt, makes the handler's "
      "interrupt happen right there and checks what must hold whatever the interleaving. Ends with a table "
      "of the failing pairs and the command that replays each fork; exit status 1 if there is one. The same "
      "result whatever the number of workers.");
  addCommon(*exploreCmd, false);
  CLI::Option* exploreScenario = exploreCmd->add_option(
      "SCENARIO", exploreArgs.scenario, "Scenario file (YAML); without one the built-in scenario");
  CLI::Option* windowOpt =
      exploreCmd
          ->add_option("--window", exploreArgs.window,
                       "Try only the instructions that run between FROM and TO (either may be left out), "
                       "e.g. 2s-5s")
          ->type_name("FROM-TO");
  CLI::Option* exploreJobs =
      exploreCmd
          ->add_option("--jobs,-j", exploreArgs.jobs,
                       "Worker threads, 1 to " + std::to_string(kMaxSweepJobs) + " (default: one per core)")
          ->type_name("N");
  CLI::Option* forkTimeOpt = exploreCmd
                                 ->add_option("--fork-time", exploreArgs.forkTime,
                                              "How long each fork runs on before its checks (default 300ms)")
                                 ->type_name("TIME");
  CLI::Option* forkOpt =
      exploreCmd
          ->add_option("--fork", exploreArgs.fork, "Run only pair N of the list, and tell all about its fork")
          ->type_name("N");
  CLI::Option* exploreJunit =
      exploreCmd
          ->add_option("--junit", exploreArgs.junit,
                       "Write the verdicts as JUnit XML to FILE: a case per failing pair")
          ->type_name("FILE.xml");

  // CLI11 takes element 0 as the program's name and skips it; without kProgram here the first real
  // argument would be lost. The pointers borrow the strings of args, which outlive the parse.
  std::vector<const char*> argv{kProgram};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  // CLI11 reports help and version by throwing, and those exceptions derive from ParseError. Their
  // handlers must come before the general one, or --help would print an error and exit with
  // kExitBadInput.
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
  // Looked at ahead of the value checks, and only without a command word: "--show-default sweep
  // --seeds 1-3" runs the sweep and prints no scenario.
  if (!sweeping && !exploreCmd->parsed() && runArgs.showDefault) {
    out << defaultScenarioText();
    return kExitOk;
  }
  // A value given, even an empty one, is a value to check: an empty one
  // never stands for the default.
  const std::pair<CLI::Option*, const char*> files[] = {{vcdOpt, "--vcd"},       {eventsOpt, "--events"},
                                                        {reportOpt, "--report"}, {junitOpt, "--junit"},
                                                        {sweepJunit, "--junit"}, {exploreJunit, "--junit"}};
  // There are three --junit options, one per app, and all are checked whichever command was
  // picked: --junit with an empty value before the word sweep is refused as well. An option not
  // given has a count of 0 and passes.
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
  const std::pair<CLI::Option*, const char*> values[] = {
      {seedsOpt, "--seeds needs N or A-B"},      {jobsOpt, "--jobs needs a number of workers"},
      {shardOpt, "--shard needs K/N"},           {gdbOpt, "--gdb needs PORT or 127.0.0.1:PORT"},
      {windowOpt, "--window needs FROM-TO"},     {exploreJobs, "--jobs needs a number of workers"},
      {forkTimeOpt, "--fork-time needs a time"}, {forkOpt, "--fork needs the number of a pair"}};
  for (const auto& [opt, message] : values) {
    if (opt->count() > 0 && opt->as<std::string>().empty()) {
      err << kProgram << ": error: " << message << ", got an empty value\n";
      return kExitBadInput;
    }
  }
  // SCENARIO of the plain run takes a list, so every name given is looked at; one empty name
  // refuses the whole command before the first scenario runs.
  for (const CLI::Option* opt : {scenarioOpt, sweepScenario, exploreScenario}) {
    const auto& given = opt->results();
    if (std::any_of(given.begin(), given.end(), [](const std::string& g) { return g.empty(); })) {
      err << kProgram << ": error: a scenario file name is empty (without one the built-in scenario runs)\n";
      return kExitBadInput;
    }
  }
  const bool exploring = exploreCmd->parsed();
  if (exploring) {
    // The main app accepts --seed before the word explore, so the value is dropped here, ahead of
    // checkShared, which is handed the same struct.
    shared.seed.reset();
    if (shared.coverage) {
      err << kProgram
          << ": error: --coverage counts runs that go on, not forks: it does not go with explore\n";
      return kExitBadInput;
    }
  }
  if (sweeping) {
    // The sweep takes its seeds from --seeds: a --seed before the command
    // word is not looked at.
    shared.seed.reset();
  }
  // --coverage is registered on three apps but they share one field, so the value is checked here
  // and not through the option tables above. The explore test comes first, so explore with an
  // empty --coverage is told that the two do not go together.
  if (shared.coverage && (shared.coverage->empty() || *shared.coverage == "-")) {
    err << kProgram << ": error: --coverage needs the name of a file to write"
        << (shared.coverage->empty() ? "" : ", not standard output (./- for a file named -)") << '\n';
    return kExitBadInput;
  }
  if (shared.coverage && gdbOpt->count() > 0) {
    err << kProgram << ": error: --coverage counts runs no debugger changes: it does not go with --gdb\n";
    return kExitBadInput;
  }
  // Must follow both seed resets, since the overrides are settled from shared as it stands now. An
  // empty result means bad input.
  std::optional<CoreAndOverrides> chosen = checkShared(shared, env, err);
  if (!chosen) {
    return kExitBadInput;
  }
  // Has to outlive the runs: the wrapped cores record into objects the session owns, and its
  // destructor deletes the temporary folder that the host build's counters go to.
  std::unique_ptr<CoverageSession> coverage;
  if (shared.coverage) {
    coverage = CoverageSession::open(*shared.coverage, *chosen, err);
    if (!coverage) {
      return kExitBadInput;
    }
    // Swaps in the session's cores, which record what they run. With the old ones the runs would
    // go ahead, but nothing would reach the coverage files.
    chosen = coverage->cores();
  }
  // The coverage files follow every run of the command, whatever its verdict.
  const auto withCoverage = [&coverage, &err](int code) {
    if (coverage && !coverage->write(err)) {
      return std::max(code, kExitBadInput);
    }
    return code;
  };
  if (exploring) {
    if (gdbOpt->count() > 0) {
      err << kProgram << ": error: --gdb debugs one run, not explore's forks\n";
      return kExitBadInput;
    }
    // Returned without withCoverage, because --coverage together with explore was refused above
    // and there is no session to write.
    return runExploreCommand(exploreArgs, *chosen, out, err, env);
  }
  if (sweeping) {
    if (gdbOpt->count() > 0) {
      err << kProgram << ": error: --gdb debugs one run, not a sweep\n";
      return kExitBadInput;
    }
    // The seeds, workers and shard are turned into a plan before any worker starts, so a bad range
    // costs no run.
    const std::optional<SweepPlan> plan = checkSweep(sweepArgs, err);
    if (!plan) {
      return kExitBadInput;
    }
    return withCoverage(runSweepCommand(sweepArgs, *plan, *chosen, out, err, env));
  }
  // Reached only when no command word was given. It is told whether an image is set because some
  // options, such as --gdb, work only with --image.
  if (!checkRunArgs(runArgs, shared.image.has_value(), err)) {
    return kExitBadInput;
  }
  // A debugger run also returns its code directly: --gdb with --coverage was refused earlier.
  if (!runArgs.gdb.empty()) {
    return runUnderGdb(runArgs, *gdb::parseListenAddress(runArgs.gdb), *chosen, out, err, env);
  }
  return withCoverage(runScenarios(runArgs, *chosen, out, err, env));
}

}  // namespace

// Wraps runCommand with the two things that hold for every command: running out of memory becomes
// a message and an exit status, and the output must have been written for the command's own code
// to count.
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
  // A failure of standard output replaces whatever code the command had. A run whose expectations
  // all held does not exit with kExitOk if its timeline was lost on a full disk.
  if (reportFailure(out, kStandardOutput, err)) {
    return kExitBadInput;
  }
  return code;
}

}  // namespace tw::sim
