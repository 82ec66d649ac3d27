/*
 * Runs one scenario once per seed of an inclusive range, on several threads, and gathers a verdict
 * for each. Text such as 1-100 or 2/4 becomes a seed range or a shard, and shardOf cuts a range
 * down to one shard's part. The workers of runSweep draw indices from a shared counter and fill
 * the slot of that index, so results come back in seed order however the threads interleave.
 */
#include "tw/sim/sweep.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tw::sim {

namespace {

// from_chars takes no leading space or sign here and reports overflow through ec; the check of ptr
// refuses trailing text, so 12x is no number.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

// A lone 7 means 7 to 7. The split is at the first dash, so 1-2-3 fails when number meets 2-3, and
// 9-3 is refused as reversed.
std::optional<SeedRange> parseSeedRange(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    const auto n = number(text);
    return n ? std::optional<SeedRange>(SeedRange{*n, *n}) : std::nullopt;
  }
  const auto a = number(text.substr(0, dash));
  const auto b = number(text.substr(dash + 1));
  if (!a || !b || *a > *b) {
    return std::nullopt;
  }
  return SeedRange{*a, *b};
}

std::optional<Shard> parseShard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto k = number(text.substr(0, slash));
  const auto n = number(text.substr(slash + 1));
  // Shards count from 1; these checks keep shardOf from dividing by zero or wrapping index - 1.
  if (!k || !n || *n == 0 || *k == 0 || *k > *n) {
    return std::nullopt;
  }
  return Shard{*k, *n};
}

// Neighbouring shards share an edge, so they neither overlap nor leave a gap. Ten seeds from 1 in
// three shards have edges 0, 3, 6 and 10, giving 1-3, 4-6 and 7-10.
SeedRange shardOf(SeedRange all, Shard shard) {
  const std::uint64_t size = all.size();
  // Shard k (from 0) starts at k * size / count, in 128 bits: no overflow
  // for any range.
  const auto edge = [&](std::uint64_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(size) * k / shard.count);
  };
  const std::uint64_t from = edge(shard.index - 1);
  const std::uint64_t to = edge(shard.index);
  // With more shards than seeds some get none, which inclusive bounds can show only as first above
  // last.
  if (from == to) {
    return SeedRange{1, 0};
  }
  return SeedRange{all.first + from, all.first + to - 1};
}

std::string firstFailure(const std::vector<ExpectResult>& results) {
  // A halt, a violation or a stray access says more than the counts it upset.
  for (const ExpectResult& r : results) {
    if (r.implicit && !r.ok) {
      const char* what = r.name == "no_halt"           ? "halted: "
                         : r.name == "no_stray_access" ? "stray access: "
                                                       : "violation: ";
      return what + r.got;
    }
  }
  for (const ExpectResult& r : results) {
    if (!r.ok) {
      return r.name + ": expected " + r.wanted + ", got " + r.got;
    }
  }
  return {};
}

std::vector<SeedResult> runSweep(const Scenario& s, SeedRange seeds, const CoreFactory& makeCore,
                                 const SweepOptions& options) {
  const std::uint64_t total = seeds.size();
  std::vector<SeedResult> results(total);
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  // The last seed wakes the progress loop, which otherwise looks every
  // 100 ms; a short sweep does not wait out the interval.
  std::mutex finishedMutex;
  std::condition_variable finished;
  const auto work = [&] {
    for (std::uint64_t i = next++; i < total; i = next++) {
      SeedResult& r = results[i];
      r.seed = seeds.first + i;
      try {
        const RunOutcome o = runScenario(s, settingsFor(s, options.duration, r.seed), makeCore, {});
        r.results = o.expectations;
        r.passed = o.allHeld();
        r.failure = firstFailure(o.expectations);
        r.seconds = o.wallSeconds;
        r.core = o.coreName;
      } catch (const std::exception& e) {
        r.error = true;
        r.failure = std::string("cannot run: ") + e.what();
      }
      failed += r.passed ? 0 : 1;
      if (++done == total) {
        // The waiting thread holds this mutex from its test of done until it sleeps, so taking it
        // here keeps the wake-up from falling in between.
        const std::lock_guard lock(finishedMutex);
        finished.notify_all();
      }
    }
  };
  // At least one worker and no more than there are seeds; the inner max keeps clamp's upper bound
  // from dropping below its lower one when total is 0.
  const unsigned jobs =
      static_cast<unsigned>(std::clamp<std::uint64_t>(options.jobs, 1, std::max<std::uint64_t>(total, 1)));
  std::vector<std::thread> workers;
  workers.reserve(jobs);
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back(work);
  }
  {
    std::unique_lock lock(finishedMutex);
    while (done < total) {
      if (options.progress) {
        options.progress(done, failed);
      }
      finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done == total; });
    }
  }
  for (std::thread& w : workers) {
    w.join();
  }
  if (options.progress) {
    options.progress(done, failed);
  }
  return results;
}

}  // namespace tw::sim
