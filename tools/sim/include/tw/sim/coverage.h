// --coverage FILE.info: what a command's runs executed, merged over its
// scenarios and seeds. On the image, from the emulated CPU's executed
// instructions (board/image_coverage.h); on the host build, from gcov's
// counters in a firmware library built with them (the coverage preset).
// Beside the tracefile, FILE.registers.json: the register coverage of every
// device model.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tw/board/image_coverage.h"
#include "tw/board/register_coverage.h"
#include "tw/sim/options.h"

namespace tw::sim {

// Where the register coverage of the tracefile `tracefile` goes:
// "run.info" gives "run.registers.json".
std::string registersFileFor(const std::string& tracefile);

// The register coverage as JSON: every register of every model with its
// reads and writes and the bits seen as 1 and as 0, and the accesses that
// no register took.
std::string registersJson(board::Board& board, const board::RegisterCoverage& coverage);

// The host build's counts under `gcdaRoot` (the .gcda files, their .gcno
// files where the build put them: the path under `gcdaRoot`) as a
// tracefile, with `gcov`'s help. Throws std::runtime_error with what failed.
std::string hostTracefile(const std::string& gcdaRoot, const std::string& sourceRoot,
                          const std::string& testName);

class CoverageSession {
 public:
  // Empty, with a message, when the chosen core cannot give coverage (a host
  // build without gcov's counters).
  static std::unique_ptr<CoverageSession> open(const std::string& tracefile, const CoreAndOverrides& chosen,
                                               std::ostream& err);
  ~CoverageSession();
  CoverageSession(const CoverageSession&) = delete;
  CoverageSession& operator=(const CoverageSession&) = delete;

  // The cores `chosen` gave, each run recording into this session.
  const CoreAndOverrides& cores() const { return cores_; }
  // Writes the tracefile and the register coverage; false, with a message,
  // when one cannot be written.
  bool write(std::ostream& err);

 private:
  CoverageSession() = default;

  std::string tracefile_;
  CoreAndOverrides cores_;
  std::unique_ptr<board::ImageCoverage> image_;
  std::shared_ptr<board::RegisterCoverage> registers_;
  std::string gcdaRoot_;  // the host build's: where this session's counts go
};

}  // namespace tw::sim
