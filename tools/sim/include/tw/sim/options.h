// The command's options as the command line gives them (the ...Args), and
// what their checks make of them. The command line refuses a value given
// empty, so an empty one here is an option not given; the three that stand
// in for the scenario's or pick the core keep an empty value apart from
// none, for their checks to refuse it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tw/board/emu_core.h"
#include "tw/board/image_file.h"
#include "tw/sim/duration.h"
#include "tw/sim/runner.h"
#include "tw/sim/sweep.h"

namespace tw::sim {

// The options the run and the sweep both take, as given.
struct SharedArgs {
  std::optional<std::string> duration;
  std::optional<std::string> seed;  // the run's only
  std::optional<std::string> image;
  bool noSkip = false;
  bool semihosting = false;             // the run's only
  std::optional<std::string> coverage;  // the tracefile --coverage writes
};

// The run command's own options, as given.
struct RunArgs {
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

// The sweep command's own options, as given.
struct SweepArgs {
  std::string scenario;
  std::string seeds;
  std::string shard;
  std::string jobs;
  std::string junit;
};

// SharedArgs checked: the core every run of the command uses, and the
// duration and seed that stand in for the scenario's.
struct CoreAndOverrides {
  std::optional<Cycles> duration;
  std::optional<std::uint64_t> seed;
  CoreFactory makeCore;
  // What the command line needs, after the program's name, to make the same
  // core and duration again: " --image FILE --duration TIME" and the like.
  std::string replayArgs;
  // With --image, the image every run runs, and how.
  std::shared_ptr<const board::ImageFile> image;
  board::EmuOptions emuOptions;
};

// SweepArgs checked: the seeds the sweep runs, and on how many workers.
struct SweepPlan {
  SeedRange all;  // as --seeds gives them
  SeedRange run;  // this shard's
  std::optional<unsigned> jobs;
};

}  // namespace tw::sim
