// The command's options as the command line gives them, and the checked form
// of those every run shares. The command line refuses a value given empty,
// so an empty one here is an option not given; the three that override the
// scenario or pick the core keep an empty value apart from none, for their
// checks to refuse it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/board/emu_core.h"
#include "tw/sim/duration.h"
#include "tw/sim/runner.h"
#include "tw/sim/sweep.h"

namespace tw::sim {

// What the run and sweep commands share.
struct Common {
  std::optional<std::string> duration;
  std::optional<std::string> seed;  // the run's only
  std::optional<std::string> image;
  bool noSkip = false;
};

struct RunOptions {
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

struct SweepCommand {
  std::string scenario;
  std::string seeds;
  std::string shard;
  std::string jobs;
  std::string junit;
};

// The checked forms of the options every command takes.
struct Settings {
  std::optional<Cycles> duration;
  std::optional<std::uint64_t> seed;
  CoreFactory core;
  std::string coreArgs;  // to replay a run: "--image FILE" and the like
  std::string image;
  board::EmuOptions emuOptions;
};

// The sweep's own options, checked.
struct SweepSeeds {
  SeedRange all;  // as --seeds gives them
  SeedRange run;  // this shard's
  std::optional<unsigned> jobs;
};

}  // namespace tw::sim
