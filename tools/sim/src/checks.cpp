// The checks of the options given, made before anything runs: a bad value is bad input.
#include "tw/sim/checks.h"

#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tw/gdb/socket.h"
#include "tw/sim/firmware_symbols.h"
#include "tw/sim/replay.h"
#include "tw/sim/sweep.h"
#include "tw/sim/text.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

namespace {

// Resolves symbolic links and dot components before comparing, so two spellings of one file can
// match. The weakly canonical form also takes a path whose last parts do not exist yet, as an
// output file may not before the run. If either path fails to resolve, the two texts are compared
// as given.
bool samePath(const std::string& a, const std::string& b) {
  std::error_code ec1;
  std::error_code ec2;
  const auto pa = std::filesystem::weakly_canonical(a, ec1);
  const auto pb = std::filesystem::weakly_canonical(b, ec2);
  return (ec1 || ec2) ? a == b : pa == pb;
}

// The one check of --image: a file that cannot be an image is bad input,
// found before anything runs; the image it reads is what every run runs.
std::shared_ptr<const board::ImageFile> openImage(const std::string& path, std::ostream& err) {
  if (path.empty()) {
    err << kProgram << ": error: --image needs the name of an image file\n";
    return nullptr;
  }
  try {
    return board::openImageFile(path);
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so it has to be caught first; otherwise running out of
    // memory would be reported as a bad image file.
    throw;
  } catch (const std::exception& e) {
    err << kProgram << ": error: --image: " << cleanText(e.what()) << '\n';
    return nullptr;
  }
}

}  // namespace

// Stops at the first bad option with one message on `err` and an empty result.
std::optional<CoreAndOverrides> checkShared(const SharedArgs& args, const CliEnvironment& env,
                                            std::ostream& err) {
  CoreAndOverrides chosen;
  if (args.duration) {
    try {
      chosen.duration = parseDuration(*args.duration);
    } catch (const std::invalid_argument& e) {
      err << kProgram << ": error: --duration: " << e.what() << '\n';
      return std::nullopt;
    }
    // A duration of zero is refused here; an empty `chosen.duration` means that the option was not
    // given.
    if (*chosen.duration == 0) {
      err << kProgram << ": error: --duration must be longer than 0\n";
      return std::nullopt;
    }
  }
  if (args.seed) {
    chosen.seed = parseUnsigned(*args.seed);
    // Inside this block an empty seed can only mean text that did not parse; without --seed it
    // stays empty and is no error.
    if (!chosen.seed) {
      err << kProgram << ": error: --seed must be an integer from 0 to 18446744073709551615, got '"
          << *args.seed << "'\n";
      return std::nullopt;
    }
  }
  chosen.makeCore = env.core ? env.core : hostFirmwareCore();
  if (args.image) {
    chosen.image = openImage(*args.image, err);
    if (!chosen.image) {
      return std::nullopt;
    }
    // The option is negative and the parameter positive, hence the negation. Semihosting must be
    // set before imageCore below is handed these options.
    chosen.emuOptions = tarnwickOptions(!args.noSkip);
    chosen.emuOptions.semihosting = args.semihosting;
    chosen.makeCore = imageCore(chosen.image, chosen.emuOptions);
    // Builds the arguments that repeat this choice, each with a leading space so that they can be
    // appended to a command. An image named -a.elf becomes ./-a.elf, which cannot be taken for an
    // option. front() needs a non-empty path, which openImage has already ensured.
    chosen.replayArgs = " --image " +
                        shellWord(args.image->front() == '-' ? "./" + *args.image : *args.image) +
                        (args.noSkip ? " --no-skip" : "") + (args.semihosting ? " --semihosting" : "");
  }
  if (args.duration) {
    chosen.replayArgs += " --duration " + shellWord(*args.duration);
  }
  return chosen;
}

// An empty path selects the built-in default scenario. Only a ScenarioError becomes a message and
// an empty result; other exceptions pass through. `why` may be null, and gets the text as thrown,
// while `err` gets it cleaned.
std::optional<Scenario> loadScenario(const std::string& path, std::ostream& err, std::string* why) {
  try {
    return path.empty() ? defaultScenario() : loadScenarioFile(path);
  } catch (const ScenarioError& e) {
    err << cleanText(e.what()) << '\n';
    if (why != nullptr) {
      *why = e.what();
    }
    return std::nullopt;
  }
}

bool checkRunArgs(const RunArgs& args, bool imageGiven, std::ostream& err) {
  if (!args.gdb.empty()) {
    if (!imageGiven) {
      err << kProgram << ": error: --gdb needs --image: gdb debugs the image on the emulated CPU\n";
      return false;
    }
    if (!gdb::parseListenAddress(args.gdb)) {
      err << kProgram << ": error: --gdb takes PORT, 127.0.0.1:PORT or localhost:PORT (it listens on the "
          << "loopback only), got '" << args.gdb << "'\n";
      return false;
    }
    if (args.scenarios.size() > 1) {
      err << kProgram << ": error: --gdb debugs one scenario at a time, got " << args.scenarios.size()
          << '\n';
      return false;
    }
  }
  // Checked even without --vcd; the parsed value is dropped, as only its validity matters here.
  if (!parseTimescale(args.vcdTimescale)) {
    err << kProgram << ": error: --vcd-timescale must be 1ns, 10ns, 100ns or 1us, got '" << args.vcdTimescale
        << "'\n";
    return false;
  }
  if (args.vcd.empty() && args.vcdIrqs) {
    err << kProgram << ": error: --vcd-irqs needs --vcd\n";
    return false;
  }
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--vcd", &args.vcd}, {"--events", &args.events}, {"--report", &args.report}, {"--junit", &args.junit}};
  // Compares each pair once, six for the four outputs. Outputs not given are skipped, and testing
  // the first of a pair for "-" is enough to let two outputs both name it.
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[i].second->empty() && !outputs[j].second->empty() && *outputs[i].second != "-" &&
          samePath(*outputs[i].second, *outputs[j].second)) {
        err << kProgram << ": error: " << outputs[i].first << " and " << outputs[j].first
            << " name the same file " << *outputs[i].second << '\n';
        return false;
      }
    }
  }
  return true;
}

std::optional<SweepPlan> checkSweep(const SweepArgs& args, std::ostream& err) {
  const std::optional<SeedRange> all = parseSeedRange(args.seeds);
  if (!all) {
    err << kProgram
        << ": error: --seeds must be N or A-B with A <= B, each from 0 to 18446744073709551615, got '"
        << cleanText(args.seeds) << "'\n";
    return std::nullopt;
  }
  SeedRange seeds = *all;
  std::optional<Shard> shard;
  if (!args.shard.empty()) {
    shard = parseShard(args.shard);
    if (!shard) {
      err << kProgram << ": error: --shard must be K/N with 1 <= K <= N, got '" << cleanText(args.shard)
          << "'\n";
      return std::nullopt;
    }
    seeds = shardOf(*all, *shard);
  }
  // Counts the whole range, not the shard's slice, since both messages below advise on how to
  // split the whole. The range 0 to 2^64 - 1 holds 2^64 seeds, which needs the wider type.
  const SeedCount count = all->count();
  if (seeds.count() == 0) {
    // More shards than seeds: a job of the array would pass having run
    // nothing.
    err << kProgram << ": error: --shard " << args.shard << " gets no seeds: " << countText(count)
        << (count == 1 ? " seed" : " seeds") << " among " << (shard ? shard->count : 1)
        << " shards; use at most " << countText(count) << " shards\n";
    return std::nullopt;
  }
  // The limit applies to the slice this job runs, but the advised shard count is the whole range
  // divided by the limit, rounded up. For 2,500,000 seeds with --shard 1/2 the slice is 1,250,000,
  // too many, and (2,500,000 + 999,999) / 1,000,000 gives 3 shards.
  if (seeds.count() > kMaxSweepSeeds) {
    // Enough shards that each gets at most the limit.
    const SeedCount shards = (count + kMaxSweepSeeds - 1) / kMaxSweepSeeds;
    err << kProgram << ": error: --seeds " << args.seeds;
    if (shard) {
      err << " --shard " << args.shard;
    }
    err << " makes a sweep of " << countText(seeds.count()) << " seeds, more than the " << kMaxSweepSeeds
        << " one sweep runs; split it with --shard K/N, N at least " << countText(shards) << '\n';
    return std::nullopt;
  }
  std::optional<unsigned> jobs;
  if (!args.jobs.empty()) {
    jobs = parseJobs(args.jobs);
    if (!jobs) {
      err << kProgram << ": error: --jobs must be a number of workers from 1 to " << kMaxSweepJobs
          << ", got '" << cleanText(args.jobs) << "'\n";
      return std::nullopt;
    }
  }
  // Carries the whole range beside the slice to run; without --shard the two are equal. `jobs`
  // stays empty when --jobs was not given.
  return SweepPlan{*all, seeds, jobs};
}

}  // namespace tw::sim
