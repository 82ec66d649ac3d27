/*
 * Turns the text forms of seed ranges, shards and job counts into values, and runs a scenario once
 * per seed on several threads. Workers claim seeds from one atomic counter, each with its own
 * runner and result list, so the lists need no lock. The calling thread only reports progress
 * until the seeds are done or the workers have left, then joins them and sorts the results by
 * seed. A stop request ends the sweep early, and a run it cuts short leaves no result.
 */
#include "tw/sim/sweep.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tw/sim/seed_runner.h"

namespace tw::sim {

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops the parse before the end, a sign or a leading space
  // fails at once, and a value beyond 64 bits sets ec.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<SeedRange> parseSeedRange(std::string_view text) {
  // "7" gives 7 to 7 and "5-9" gives 5 to 9, both ends included. Only the first dash splits, so
  // "1-2-3" fails on its second half "2-3", and "-5" on its empty first half.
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

std::string countText(SeedCount n) {
  std::string digits;
  // Digits come out lowest first and go in at the front: 120 builds "0", "20", "120". The do loop
  // runs once even for zero, which gives "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return digits;
}

std::optional<unsigned> parseJobs(std::string_view text) {
  const auto n = number(text);
  // The upper bound is checked while the value still has 64 bits, so the narrowing below loses
  // nothing.
  if (!n || *n == 0 || *n > kMaxSweepJobs) {
    return std::nullopt;
  }
  return static_cast<unsigned>(*n);
}

std::optional<Shard> parseShard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto k = number(text.substr(0, slash));
  const auto n = number(text.substr(slash + 1));
  if (!k || !n || *n == 0 || *k == 0 || *k > *n) {
    return std::nullopt;
  }
  return Shard{*k, *n};
}

// Splits the range into neighbouring shards without gap or overlap, since one shard's end is the
// next one's start. Seeds 0 to 9 in 3 shards have the edges 0, 3, 6 and 10, so the shards are 0-2,
// 3-5 and 6-9. The index counts from 1; 0 would wrap in the subtraction below, and parseShard
// refuses it.
SeedRange shardOf(SeedRange all, Shard shard) {
  const SeedCount size = all.count();
  // Shard k (from 0) starts at k * size / count: below 2^128 for any range
  // and any count.
  const auto edge = [&](std::uint64_t k) { return size * k / shard.count; };
  const SeedCount from = edge(shard.index - 1);
  const SeedCount to = edge(shard.index);
  // With more shards than seeds some get none: 2 seeds in 3 shards have the edges 0, 0, 1 and 2,
  // so the first is empty. A first seed above the last marks that, a form parseSeedRange never
  // returns.
  if (from == to) {
    return SeedRange{1, 0};
  }
  return SeedRange{all.first + static_cast<std::uint64_t>(from),
                   all.first + static_cast<std::uint64_t>(to - 1)};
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
  // Empty when every expectation held, and also when there were none.
  return {};
}

namespace {

// Asks the sweep's stop at each event of a run.
class StopWhen final : public RunObserver {
 public:
  // Keeps a reference, so the function must outlive the observer. It must also hold a target,
  // since onEvent calls it untested; runSweep attaches this observer only when options.stop is
  // set.
  explicit StopWhen(const std::function<bool()>& stop) : stop_(stop) {}
  void onStart(board::Board& board) override { board_ = &board; }
  void onEvent(const board::Event& /*e*/) override {
    if (stop_()) {
      board_->requestStop(board::StopReason::Requested);
    }
  }

 private:
  const std::function<bool()>& stop_;
  board::Board* board_ = nullptr;
};

JunitPart junitOf(const Scenario& s, const SeedResult& r, std::chrono::system_clock::time_point began,
                  const SweepOptions& options) {
  JunitSuite suite;
  suite.name = s.name.empty() ? s.source : s.name;
  suite.scenario = s.source;
  suite.classname = junitClassname(s.source == kDefaultScenarioSource ? std::string() : s.source);
  suite.timestamp = junitTimestamp(began);
  suite.hostname = junitHostname();
  if (options.replay) {
    suite.replay = options.replay(r.seed);
  }
  suite.seed = r.seed;
  suite.core = r.core == "host" ? "host build" : r.core;
  suite.seconds = r.seconds;
  suite.results = r.results;
  if (r.error) {
    suite.error = r.failure;
  }
  return junitPart(suite);
}

}  // namespace

std::vector<SeedResult> runSweep(const Scenario& s, SeedRange seeds, const CoreFactory& makeCore,
                                 const SweepOptions& options) {
  // Checked before the cast below, because the count of a full 64-bit range does not fit in 64
  // bits.
  if (seeds.count() > kMaxSweepSeeds) {
    throw std::length_error("a sweep runs at most " + std::to_string(kMaxSweepSeeds) + " seeds, not " +
                            countText(seeds.count()));
  }
  const auto total = static_cast<std::uint64_t>(seeds.count());
  // Each worker keeps what it ran; the lists are joined in seed order at the
  // end, so nothing depends on which worker ran which seed.
  std::vector<std::vector<SeedResult>> kept;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  // The last seed wakes the progress loop, which otherwise looks every
  // 100 ms; a short sweep does not wait out the interval.
  std::mutex finishedMutex;
  std::condition_variable finished;
  // Workers still at work; the last one out wakes the progress loop too.
  std::atomic<unsigned> working{0};
  const auto stopped = [&] { return options.stop && options.stop(); };
  const auto work = [&](std::vector<SeedResult>& mine) {
    SeedRunner runner(s, options.duration, makeCore, options.shareStart);
    // Each index is handed out once: for seeds 10 to 12, indices 0, 1 and 2 become seeds 10, 11
    // and 12, and a worker that draws 3 leaves. An index claimed just as the stop comes is not run
    // and not counted as done.
    for (std::uint64_t i = next++; i < total && !stopped(); i = next++) {
      SeedResult r;
      r.seed = seeds.first + i;
      const auto began = std::chrono::system_clock::now();
      try {
        StopWhen stopWhen(options.stop);
        std::vector<RunObserver*> observers;
        if (options.stop) {
          observers.push_back(&stopWhen);
        }
        const RunOutcome o = runner.run(r.seed, observers);
        r.sharedStart = runner.lastShared();
        // A run that was cut short proves nothing about its seed, so it leaves the loop before
        // either counter moves. done then never reaches total, which is why the progress loop also
        // watches working.
        if (o.interrupted != 0 || (options.stop && o.result.reason == board::StopReason::Requested)) {
          break;
        }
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
      if (r.passed && !options.keepPassed) {
        // Nothing of it is needed.
      } else {
        // Must come before the results are cleared below, as the JUnit part is built from them.
        if (options.junit) {
          r.junit = junitOf(s, r, began, options);
        }
        if (!options.keepResults) {
          r.results.clear();
          r.results.shrink_to_fit();
        }
        mine.push_back(std::move(r));
      }
      // Only the worker that finishes the last seed sees this equality. Taking the mutex keeps the
      // wake-up from falling between the waiter's check and its sleep.
      if (++done == total) {
        const std::lock_guard lock(finishedMutex);
        finished.notify_all();
      }
    }
    if (--working == 0) {
      const std::lock_guard lock(finishedMutex);
      finished.notify_all();
    }
  };
  // No more workers than seeds: 8 jobs for 3 seeds start 3. The inner max keeps the clamp's bounds
  // in order for an empty range, where a single worker finds nothing and leaves.
  const unsigned jobs =
      static_cast<unsigned>(std::clamp<std::uint64_t>(options.jobs, 1, std::max<std::uint64_t>(total, 1)));
  // Sized before any thread starts, because each worker holds a reference to its element and
  // growth would move them.
  kept.resize(jobs);
  std::vector<std::thread> workers;
  workers.reserve(jobs);
  for (unsigned j = 0; j < jobs; ++j) {
    // Counted before the thread exists; a quick worker could otherwise decrement first and wrap
    // the unsigned count.
    ++working;
    try {
      workers.emplace_back(work, std::ref(kept[j]));
    } catch (const std::system_error&) {
      --working;
      // The system gives no more threads: those started share the seeds.
      if (workers.empty()) {
        throw;
      }
      break;
    }
  }
  {
    // Until every seed ran, or every worker stopped early.
    std::unique_lock lock(finishedMutex);
    const auto over = [&] { return done == total || working == 0; };
    while (!over()) {
      // Called on the sweep's own thread with the mutex held, so a worker about to signal the end
      // waits until the callback returns.
      if (options.progress) {
        options.progress(done, failed);
      }
      finished.wait_for(lock, std::chrono::milliseconds(100), over);
    }
  }
  // The counters can reach their end while a worker is still on its way out; its list may be read
  // only after the join.
  for (std::thread& w : workers) {
    w.join();
  }
  // With all workers joined, this last call carries the final counts, also after an early stop.
  if (options.progress) {
    options.progress(done, failed);
  }
  std::vector<SeedResult> results;
  std::size_t size = 0;
  for (const auto& k : kept) {
    size += k.size();
  }
  results.reserve(size);
  for (auto& k : kept) {
    std::move(k.begin(), k.end(), std::back_inserter(results));
    k.clear();
    k.shrink_to_fit();
  }
  // Each list is ascending, but the workers' seeds interleave. No seed occurs twice, so the order
  // is fully determined.
  std::sort(results.begin(), results.end(),
            [](const SeedResult& a, const SeedResult& b) { return a.seed < b.seed; });
  return results;
}

}  // namespace tw::sim
