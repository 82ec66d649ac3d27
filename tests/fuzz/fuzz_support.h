// What the fuzz targets share: a stream that swallows what it is given, and
// a check that reports a broken promise as a crash the fuzzer keeps.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>

namespace tw::fuzz {

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char* /*s*/, std::streamsize n) override { return n; }
};

// An output stream that writes nowhere, for the timeline, logs and dumps.
class NullStream final : public std::ostream {
 public:
  NullStream() : std::ostream(&buffer_) {}

 private:
  NullBuffer buffer_;
};

[[noreturn]] inline void broken(const char* promise, const char* detail) {
  std::fprintf(stderr, "broken promise: %s: %s\n", promise, detail);
  std::abort();
}

}  // namespace tw::fuzz
