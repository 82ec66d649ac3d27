#include "tw/board/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tw::board {

namespace {

std::string sizeText(std::size_t bytes) {
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<std::uint8_t> readFile(const std::string& path, std::size_t limit) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw FileError(std::strerror(errno), false);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    throw FileError(std::strerror(errno), false);
  }
  if (S_ISDIR(st.st_mode)) {
    throw FileError("it is a directory", false);
  }
  const std::string tooLarge = "it is larger than " + sizeText(limit);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    throw FileError(tooLarge, true);
  }
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  // A regular file's size is known: a first read of just that (and the byte
  // that shows the end) spares zeroing a whole chunk for a small file.
  std::size_t chunk = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : kChunk;
  for (;;) {
    // One byte past the limit tells a file that is too large from one that
    // is exactly at it.
    const std::size_t want = std::min(chunk, limit + 1 - bytes.size());
    chunk = kChunk;
    const std::size_t have = bytes.size();
    bytes.resize(have + want);
    const ssize_t got = read(fd.get(), bytes.data() + have, want);
    if (got < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    if (got < 0) {
      throw FileError(std::strerror(errno), false);
    }
    bytes.resize(have + static_cast<std::size_t>(got));
    if (got == 0) {
      return bytes;
    }
    if (bytes.size() > limit) {
      throw FileError(tooLarge, true);
    }
  }
}

}  // namespace tw::board
