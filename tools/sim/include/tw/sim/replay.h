// The command that runs one seed of a scenario again, as the sweep's table
// and the JUnit failures print it: words a POSIX shell takes as they are,
// where the command was run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tw/sim/options.h"

namespace tw::sim {

// `word` as one word of a shell command: as it is when it holds nothing the
// shell would read otherwise, else in single quotes.
std::string shellWord(std::string_view word);

// How a printed command names the running program, as a shell word: by its
// name when PATH finds this very program by it (installed), otherwise by its
// own path.
std::string programForCommands();

// `program` (a shell word; empty: the name of the command) with what `chosen` needs to make
// the same core and duration again, the seed and the scenario file (empty:
// the built-in scenario).
std::string replayCommand(const std::string& program, const CoreAndOverrides& chosen, std::uint64_t seed,
                          const std::string& scenarioPath);

}  // namespace tw::sim
