// The explore command: the explore run, its table of failing pairs with the
// command that replays each fork alone, and its JUnit cases.
#include "tw/sim/explore_command.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "tw/sim/checks.h"
#include "tw/sim/duration.h"
#include "tw/sim/explore.h"
#include "tw/sim/junit.h"
#include "tw/sim/output_file.h"
#include "tw/sim/replay.h"
#include "tw/sim/summary.h"
#include "tw/sim/sweep.h"
#include "tw/sim/text.h"

namespace tw::sim {

namespace {

// "FROM-TO", either end may be left out ("2s-", "-5s").
bool parseWindow(const std::string& text, ExploreOptions& o, std::ostream& err) {
  // The first dash splits the text. "-5s" has it at 0, so only the end is set; "2s-" has nothing
  // after it, so only the start is. An end left out keeps the value it already has in the options.
  const auto dash = text.find('-');
  if (dash == std::string::npos) {
    err << kProgram << ": error: --window needs FROM-TO, e.g. 2s-5s, got \"" << cleanText(text) << "\"\n";
    return false;
  }
  // parseDuration reports bad text by throwing, which becomes a message and false here.
  try {
    if (dash > 0) {
      o.from = parseDuration(text.substr(0, dash));
    }
    if (dash + 1 < text.size()) {
      o.to = parseDuration(text.substr(dash + 1));
    }
  } catch (const std::exception& e) {
    err << kProgram << ": error: --window: " << cleanText(e.what()) << '\n';
    return false;
  }
  // Checked only when an end is set, against the default start if none was given. "5s-2s" is
  // refused, while "2s-2s" passes because the ends may be equal.
  if (o.to && *o.to < o.from) {
    err << kProgram << ": error: --window ends before it starts\n";
    return false;
  }
  return true;
}

// The window and fork time go in as the user typed them, quoted by shellWord, so the replayed run
// reads the same settings. --jobs and --junit are left out.
std::string replayOf(const ExploreArgs& args, const CoreAndOverrides& chosen, const CliEnvironment& env,
                     std::size_t pair) {
  // No space is added before replayArgs, so that string has to bring its own leading one.
  std::string cmd =
      (env.program.empty() ? std::string(kProgram) : env.program) + " explore" + chosen.replayArgs;
  if (!args.window.empty()) {
    cmd += " --window " + shellWord(args.window);
  }
  if (!args.forkTime.empty()) {
    cmd += " --fork-time " + shellWord(args.forkTime);
  }
  cmd += " --fork " + std::to_string(pair);
  if (!args.scenario.empty()) {
    cmd += " " + shellWord(args.scenario);
  }
  return cmd;
}

}  // namespace

// Every option is parsed before explore() is called, so a mistyped one ends the command without a
// run. After the run come the table, then the JUnit file if one is wanted, then the exit code.
int runExploreCommand(const ExploreArgs& args, const CoreAndOverrides& chosen, std::ostream& out,
                      std::ostream& err, const CliEnvironment& env) {
  // This has to come first: the image is dereferenced without another check from here on.
  if (!chosen.image) {
    err << kProgram << ": error: explore runs an image: give it with --image FILE\n";
    return kExitBadInput;
  }
  const std::optional<Scenario> scenario = loadScenario(args.scenario, err);
  if (!scenario) {
    return kExitBadInput;
  }
  ExploreOptions options;
  options.duration = chosen.duration;
  if (!args.window.empty() && !parseWindow(args.window, options, err)) {
    return kExitBadInput;
  }
  // hardware_concurrency() may return 0 when the count is unknown, and the clamp makes that one
  // worker. An explicit --jobs replaces this value.
  options.jobs = std::clamp(std::thread::hardware_concurrency(), 1U, kMaxSweepJobs);
  if (!args.jobs.empty()) {
    const std::optional<unsigned> jobs = parseJobs(args.jobs);
    if (!jobs) {
      err << kProgram << ": error: --jobs needs a number of workers from 1 to " << kMaxSweepJobs << ", got \""
          << cleanText(args.jobs) << "\"\n";
      return kExitBadInput;
    }
    options.jobs = *jobs;
  }
  if (!args.forkTime.empty()) {
    try {
      options.forkTime = parseDuration(args.forkTime);
    } catch (const std::exception& e) {
      err << kProgram << ": error: --fork-time: " << cleanText(e.what()) << '\n';
      return kExitBadInput;
    }
    // Only a fork time given as zero is refused; without the option the default in ExploreOptions
    // stands.
    if (options.forkTime == 0) {
      err << kProgram << ": error: --fork-time must be longer than 0\n";
      return kExitBadInput;
    }
  }
  if (!args.fork.empty()) {
    const std::optional<std::uint64_t> n = parseUnsigned(args.fork);
    if (!n) {
      err << kProgram << ": error: --fork needs the number of a pair, got \"" << cleanText(args.fork)
          << "\"\n";
      return kExitBadInput;
    }
    options.onlyPair = static_cast<std::size_t>(*n);
  }
  ExploreResult result;
  try {
    result = explore(*scenario, *chosen.image, chosen.emuOptions, options);
  } catch (const std::exception& e) {
    err << kProgram << ": error: " << cleanText(e.what()) << '\n';
    return kExitBadInput;
  }
  // An empty result is an error only when one pair was asked for by number. A full run without
  // pairs goes on and reports 0 of 0.
  if (options.onlyPair && result.pairs.empty()) {
    err << kProgram << ": error: there is no pair " << *options.onlyPair << " in this run\n";
    return kExitBadInput;
  }

  // The whole report is gathered here first, so that it reaches the output through one writeClean
  // call.
  std::ostringstream table;
  table << "explore: " << displayName(*scenario) << " on " << chosen.image->path << '\n';
  std::size_t forked = 0;
  for (const ExplorePairResult& r : result.pairs) {
    forked += r.forked ? 1U : 0U;
  }
  for (const ExplorePairResult& r : result.pairs) {
    // A single pair is reported whatever its outcome, and without a replay line, since this run
    // already is the replay.
    if (options.onlyPair) {
      table << "  pair " << r.pair.number << ": " << r.pair.where << " with " << r.pair.handler
            << (r.forked ? ", forked at " + formatTime(r.at) : ", never at a moment its cause could occur")
            << "\n    shares " << r.pair.shared << "\n    injected: " << r.pair.cause << '\n';
      for (const std::string& b : r.broke) {
        table << "    broke: " << b << '\n';
      }
      // A pair that never forked has tested nothing, so it must not be reported as having held.
      if (r.forked && !r.failed()) {
        table << "    everything held\n";
      }
      continue;
    }
    // A full run lists only the pairs that failed; the others appear just in the totals below.
    if (!r.failed()) {
      continue;
    }
    table << "  FAIL " << r.pair.where << " with " << r.pair.handler << " at " << formatTime(r.at)
          << "\n    injected: " << r.pair.cause << "\n    shares: " << r.pair.shared << '\n';
    for (const std::string& b : r.broke) {
      table << "    broke: " << b << '\n';
    }
    table << "    replay: " << replayOf(args, chosen, env, r.pair.number) << '\n';
  }
  char figures[512];
  const double wall = result.recordSeconds + result.forkSeconds;
  // The rate divides by the forking time alone, not by the wall time: 300 forks with 1 s of
  // recording and 2 s of forking give 3.00 s wall and 150 forks per second. The test for zero
  // avoids a division by zero when no forking time was measured.
  std::snprintf(
      figures, sizeof figures,
      "  %zu of %zu pairs failed; %zu pairs of %zu instructions and the handlers explored, %zu never "
      "at a moment their cause could occur\n  %zu forks in %.2f s wall (recording %.2f s), %.0f "
      "forks per second on %u worker%s\n",
      result.failures(), result.pairs.size(), forked, result.instructions, result.pairs.size() - forked,
      result.forks, wall, result.recordSeconds,
      result.forkSeconds > 0 ? static_cast<double>(result.forks) / result.forkSeconds : 0.0, result.workers,
      result.workers == 1 ? "" : "s");
  table << figures;
  writeClean(out, table.str());

  // The table is already written by now, so it is still shown if the JUnit file can't be.
  if (!args.junit.empty()) {
    JunitSuite suite;
    suite.name = "explore: " + displayName(*scenario);
    suite.scenario = scenario->source;
    suite.classname = junitClassname(args.scenario);
    suite.core = chosen.image->path;
    suite.seconds = wall;
    suite.timestamp = junitTimestamp(std::chrono::system_clock::now());
    suite.hostname = junitHostname();
    for (const ExplorePairResult& r : result.pairs) {
      if (!r.failed()) {
        continue;
      }
      ExpectResult e;
      e.name = "race: " + r.pair.where + " with " + r.pair.handler;
      e.wanted = "nothing broken by " + r.pair.cause;
      // All that one pair broke goes into one case: "a" and "b" become "a; b", followed by the
      // replay command.
      std::string got;
      for (const std::string& b : r.broke) {
        got += (got.empty() ? "" : "; ") + b;
      }
      e.got = got + " (replay: " + replayOf(args, chosen, env, r.pair.number) + ")";
      e.ok = false;
      suite.results.push_back(std::move(e));
    }
    // With no failure the suite still gets one passing case, which tells how many pairs were
    // really forked.
    if (suite.results.empty()) {
      ExpectResult e;
      e.name = "explore: no race";
      e.wanted = "nothing broken";
      e.got = std::to_string(forked) + " pairs forked, nothing broken";
      e.ok = true;
      suite.results.push_back(std::move(e));
    }
    OutputFile f;
    if (!f.open(args.junit, err)) {
      return kExitBadInput;
    }
    writeJunit(f.stream(), {suite});
    // A failed close ends in the bad input code, even when pairs failed, so the result code below
    // is reached only once the file is closed without error.
    if (!f.close(err)) {
      return kExitBadInput;
    }
  }
  return result.failures() > 0 ? kExitExpectation : kExitOk;
}

}  // namespace tw::sim
