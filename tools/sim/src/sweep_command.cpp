// The sweep command: the sweep run, and the table of failing seeds with their replay lines.
#include "tw/sim/sweep_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tw/sim/checks.h"
#include "tw/sim/junit.h"
#include "tw/sim/output_file.h"
#include "tw/sim/progress.h"
#include "tw/sim/replay.h"
#include "tw/sim/stop_signals.h"
#include "tw/sim/summary.h"
#include "tw/sim/sweep.h"
#include "tw/sim/text.h"

namespace tw::sim {

// Runs the planned seeds, prints the table, then writes the JUnit file if one was asked for. The
// exit code is decided last, so a file that cannot be written outranks failing seeds, though the
// table is already out by then.
int runSweepCommand(const SweepArgs& args, const SweepPlan& plan, const CoreAndOverrides& chosen,
                    std::ostream& out, std::ostream& err, const CliEnvironment& env) {
  const StopSignals stopSignals;
  const SeedRange seeds = plan.run;
  const std::optional<Scenario> scenario = loadScenario(args.scenario, err);
  if (!scenario) {
    return kExitBadInput;
  }
  const auto total = static_cast<std::uint64_t>(seeds.count());
  SweepOptions options;
  // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
  // worker.
  options.jobs = plan.jobs.value_or(std::clamp(std::thread::hardware_concurrency(), 1U, kMaxSweepJobs));
  options.duration = chosen.duration;
  // Passing seeds are counted, not kept, unless JUnit lists them.
  options.junit = !args.junit.empty();
  options.keepPassed = options.junit;
  // The table needs only each seed's failure text, and the JUnit part is rendered in the worker
  // before the results are dropped.
  options.keepResults = false;
  // The last call tells how many seeds ran to their end.
  std::uint64_t ran = 0;
  // Set even when no progress is shown, because ran is filled only here. runSweep calls it once
  // more after joining its workers, so the value left behind is final.
  options.progress = [&err, &ran, total, shown = env.progress](std::uint64_t done, std::uint64_t failed) {
    ran = done;
    if (shown) {
      err << progressBar(done, total, failed) << std::flush;
    }
  };
  // Called from the worker threads, possibly several at once, while JUnit parts are built. It
  // captures by reference, which holds because runSweep joins its workers before it returns.
  options.replay = [&](std::uint64_t seed) {
    return replayCommand(env.program, chosen, seed, args.scenario);
  };
  options.stop = [] { return caughtStopSignal() != 0; };
  const auto began = std::chrono::system_clock::now();
  // The steady clock measures the duration, as the system clock may be set during the sweep; began
  // serves only as a timestamp.
  const auto start = std::chrono::steady_clock::now();
  std::vector<SeedResult> results = runSweep(*scenario, seeds, chosen.makeCore, options);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (env.progress) {
    err << '\n';
  }

  std::uint64_t failed = 0;
  std::uint64_t errors = 0;
  // Counting failures here works whether or not passing seeds were kept, since failing ones always
  // are.
  for (const SeedResult& r : results) {
    failed += r.passed ? 0U : 1U;
    errors += r.error ? 1U : 0U;
  }
  char speed[96];
  const auto workers = static_cast<unsigned>(std::min<std::uint64_t>(options.jobs, total));
  std::snprintf(speed, sizeof speed, "%.1f s wall, %.1f seeds per second on %u worker%s", wall,
                wall > 0 ? static_cast<double>(ran) / wall : 0.0, workers, workers == 1 ? "" : "s");
  // The table names the scenario and what failed (halts name code from an
  // image): made fit to print as a whole.
  std::ostringstream table;
  table << "sweep: " << displayName(*scenario) << ", seeds " << seeds.first << " to " << seeds.last;
  if (!args.shard.empty()) {
    table << " (shard " << args.shard << " of " << plan.all.first << " to " << plan.all.last << ")";
  }
  const int signal = caughtStopSignal();
  // Signalled after the last seed, the sweep is whole.
  const bool interrupted = signal != 0 && ran < total;
  std::string stopped;
  if (interrupted) {
    stopped = signalName(signal) + " stopped the sweep after " + std::to_string(ran) + " of " +
              std::to_string(total) + " seeds; the others did not run";
    table << "\n  INTERRUPTED: " << stopped;
  }
  // Passed seeds are derived, as they may be missing from the results: 100 ran and 3 failed gives
  // 97 of 100.
  table << "\n  " << ran - failed << " of " << ran << " seeds " << (interrupted ? "that ran " : "")
        << "passed  (" << speed << ")\n";
  if (failed > 0) {
    table << "  failed seeds:\n";
    for (const SeedResult& r : results) {
      if (!r.passed) {
        table << "    seed " << r.seed << ": " << r.failure
              << "\n      replay: " << replayCommand(env.program, chosen, r.seed, args.scenario) << '\n';
      }
    }
  }
  writeClean(out, table.str());
  if (options.junit) {
    std::vector<JunitPart> parts;
    parts.reserve(results.size());
    // Moves the parts out and so empties them in results; the table, which reads the same list,
    // must be finished before this.
    for (SeedResult& r : results) {
      parts.push_back(std::move(r.junit));
    }
    results.clear();
    if (interrupted) {
      // The seeds that did not run, as one suite that says so.
      JunitSuite rest;
      rest.name = displayName(*scenario) + ": the seeds not run";
      rest.scenario = scenario->source;
      rest.classname = junitClassname(args.scenario);
      rest.seed = seeds.first;
      rest.timestamp = junitTimestamp(began);
      rest.hostname = junitHostname();
      rest.seconds = wall;
      rest.interrupted = stopped;
      parts.push_back(junitPart(rest));
    }
    OutputFile f;
    if (!f.open(args.junit, err)) {
      return kExitBadInput;
    }
    writeJunit(f.stream(), parts);
    if (!f.close(err)) {
      return kExitBadInput;
    }
  }
  // A seed that could not run at all outranks failed expectations.
  if (errors > 0) {
    return kExitBadInput;
  }
  // An interrupted sweep is never reported as a success, even if every seed that ran passed.
  return failed > 0 || interrupted ? kExitExpectation : kExitOk;
}

}  // namespace tw::sim
