// The files the tool writes, and standard output: a failure reported once.
#include "tw/sim/output_file.h"

#include <cerrno>
#include <cstring>
#include <ios>

#include "tw/sim/cli.h"
#include "tw/sim/text.h"

namespace tw::sim {

namespace {

// A stream whose failure has been reported carries a mark, so that one
// failed output makes one message.
int reportedIndex() {
  static const int index = std::ios_base::xalloc();
  return index;
}

}  // namespace

bool reportFailure(std::ostream& stream, const std::string& name, std::ostream& err,
                   const std::string& detail) {
  if (stream.good()) {
    return false;
  }
  long& reported = stream.iword(reportedIndex());
  if (reported == 0) {
    err << kProgram << ": error: writing " << cleanText(name) << " failed" << detail << '\n';
    reported = 1;
  }
  return true;
}

bool OutputFile::open(const std::string& path, std::ostream& err) {
  path_ = path;
  stream_.open(path, std::ios::binary | std::ios::trunc);
  if (!stream_) {
    err << kProgram << ": error: cannot write " << cleanText(path) << ": " << std::strerror(errno) << '\n';
    return false;
  }
  return true;
}

bool OutputFile::close(std::ostream& err) {
  const bool failedBefore = !stream_.good();
  stream_.close();
  if (failedBefore || !stream_) {
    stream_.setstate(std::ios::badbit);
    reportFailure(stream_, path_, err);
    return false;
  }
  return true;
}

bool writeJunitFile(const std::string& path, const std::vector<JunitSuite>& suites, std::ostream& err) {
  OutputFile f;
  if (!f.open(path, err)) {
    return false;
  }
  writeJunit(f.stream(), suites);
  return f.close(err);
}

}  // namespace tw::sim
