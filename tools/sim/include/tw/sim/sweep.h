// One scenario over a range of seeds, on several worker threads; the same
// sweep gives the same results whatever the number of workers. A shard is
// one of N disjoint slices of the range, so that job-array systems can
// spread a sweep over machines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/sim/junit.h"
#include "tw/sim/runner.h"

namespace tw::sim {

// How many seeds a range holds: up to 2^64, one more than 64 bits count.
using SeedCount = unsigned __int128;

// Seeds `first` to `last`, both included; empty when `last` < `first`.
struct SeedRange {
  std::uint64_t first = 1;
  std::uint64_t last = 1;
  SeedCount count() const { return last >= first ? SeedCount{last - first} + 1 : 0; }
};
// "N" or "A-B" with A <= B, each from 0 to 2^64 - 1; empty for anything else.
std::optional<SeedRange> parseSeedRange(std::string_view text);

// The most seeds one sweep runs: every failing seed (and with JUnit every
// seed) is kept until the end, so a larger range is split with --shard.
inline constexpr std::uint64_t kMaxSweepSeeds = 1'000'000;
// The decimal digits of a count.
std::string countText(SeedCount n);

// The most worker threads a sweep starts.
inline constexpr unsigned kMaxSweepJobs = 1024;
// A number of workers, 1 to kMaxSweepJobs in decimal; empty for anything else.
std::optional<unsigned> parseJobs(std::string_view text);

// The `index`-th (1 to `count`) of `count` slices.
struct Shard {
  std::uint64_t index = 1;
  std::uint64_t count = 1;
};
// "K/N" with 1 <= K <= N; empty for anything else.
std::optional<Shard> parseShard(std::string_view text);
// The shard's part of `all`: consecutive seeds, the slices as even as they
// can be, together exactly `all`. Empty (count 0) when there are more shards
// than seeds and this one gets none.
SeedRange shardOf(SeedRange all, Shard shard);

struct SeedResult {
  std::uint64_t seed = 0;
  bool passed = false;
  // The first thing that failed: an expectation, a halt or a violation; or
  // why the run could not start.
  std::string failure;
  double seconds = 0;
  std::string core;
  // The expectations' results; kept only when the sweep keeps them.
  std::vector<ExpectResult> results;
  bool error = false;  // the run could not start
  // The seed's JUnit suite, when the sweep makes them.
  JunitPart junit;
  // The run started from the snapshot its worker took before the first
  // random choice of an earlier seed's run (seed_runner.h).
  bool sharedStart = false;
};

// What failed first in a run, in the words of its summary.
std::string firstFailure(const std::vector<ExpectResult>& results);

struct SweepOptions {
  unsigned jobs = 1;
  std::optional<Cycles> duration;
  // What the sweep returns: every seed, or only the seeds that did not pass;
  // and with each, its expectations' results or only its first failure.
  bool keepPassed = true;
  bool keepResults = true;
  // Make each seed's JUnit suite as it ends (its text takes far less memory
  // than its results).
  bool junit = false;
  // On the emulated CPU, seeds after a worker's first start from the
  // snapshot taken before that run's first random choice.
  bool shareStart = true;
  // Called from the calling thread now and then while the sweep runs, and
  // once at the end with the seeds that ran to their end.
  std::function<void(std::uint64_t done, std::uint64_t failed)> progress;
  // The command that runs one seed again, for its JUnit failures.
  std::function<std::string(std::uint64_t seed)> replay;
  // Asked before each seed and at each event of a run: true ends the sweep
  // there. A seed it cuts short is neither counted nor kept.
  std::function<bool()> stop;
};

// Runs `s` once per seed of `seeds` (at most kMaxSweepSeeds); the results
// kept come in seed order.
std::vector<SeedResult> runSweep(const Scenario& s, SeedRange seeds, const CoreFactory& makeCore,
                                 const SweepOptions& options);

}  // namespace tw::sim
