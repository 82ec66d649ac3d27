// Reading an input file whole, with a bound on its size checked before the
// file is taken in: at most limit + 1 bytes are read, so /dev/zero, a pipe
// and a file that grows are refused as well as a large regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::board {

// Why a file could not be read: the system's reason ("No such file or
// directory"), "it is a directory" or "it is larger than 4 MiB".
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& why, bool tooLarge) : std::runtime_error(why), tooLarge_(tooLarge) {}
  bool tooLarge() const { return tooLarge_; }

 private:
  bool tooLarge_;
};

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The bytes of the file at `path`; throws FileError.
std::vector<std::uint8_t> readFile(const std::string& path, std::size_t limit);

}  // namespace tw::board
