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

#include "tw/sim/runner.h"

namespace tw::sim {

// Seeds `first` to `last`, both included.
struct SeedRange {
  std::uint64_t first = 1;
  std::uint64_t last = 1;
  std::uint64_t size() const { return last >= first ? last - first + 1 : 0; }
};
// "N" or "A-B" with A <= B; empty for anything else.
std::optional<SeedRange> parseSeedRange(std::string_view text);

// The `index`-th (1 to `count`) of `count` slices.
struct Shard {
  std::uint64_t index = 1;
  std::uint64_t count = 1;
};
// "K/N" with 1 <= K <= N; empty for anything else.
std::optional<Shard> parseShard(std::string_view text);
// The shard's part of `all`: consecutive seeds, the slices as even as they
// can be, together exactly `all`. Empty (size 0) when there are more shards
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
  std::vector<ExpectResult> results;
  bool error = false;  // the run could not start
};

// What failed first in a run, in the words of its summary.
std::string firstFailure(const std::vector<ExpectResult>& results);

struct SweepOptions {
  unsigned jobs = 1;
  std::optional<Cycles> duration;
  // Called from the calling thread now and then while the sweep runs.
  std::function<void(std::uint64_t done, std::uint64_t failed)> progress;
};

// Runs `s` once per seed of `seeds`; the results come in seed order.
std::vector<SeedResult> runSweep(const Scenario& s, SeedRange seeds, const CoreFactory& makeCore,
                                 const SweepOptions& options);

}  // namespace tw::sim
