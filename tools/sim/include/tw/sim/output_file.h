// The files the tool writes, and standard output: each one that fails is
// reported once, by its name.
#pragma once

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tw/sim/junit.h"

namespace tw::sim {

// How messages name standard output.
inline constexpr const char* kStandardOutput = "standard output";

// Reports a failed `stream` once, as writing `name` failed, with `detail`
// after it; true if it has failed.
bool reportFailure(std::ostream& stream, const std::string& name, std::ostream& err,
                   const std::string& detail = {});

// A file the tool writes: opened and closed with a message on `err` when
// either fails.
class OutputFile {
 public:
  bool open(const std::string& path, std::ostream& err);
  std::ostream& stream() { return stream_; }
  const std::string& path() const { return path_; }
  // False (reported once) if anything written failed or the close did.
  bool close(std::ostream& err);

 private:
  std::string path_;
  std::ofstream stream_;
};

// Writes `suites` as JUnit XML to `path`; false (reported) if it cannot.
bool writeJunitFile(const std::string& path, const std::vector<JunitSuite>& suites, std::ostream& err);

}  // namespace tw::sim
