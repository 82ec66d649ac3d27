// Loaded copies of the host build's firmware library, kept for reuse.
//
// Every run must start from power-up: all static storage as loading leaves
// it. Loading a fresh copy per run gives that but costs a dynamic load (and
// serialises parallel runs on the loader's lock). A copy handed back is
// instead kept loaded with a snapshot of its writable storage as loading
// left it, and the next run that asks for the same library gets that copy
// with the snapshot written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw::board {

class FirmwareLibrary {
 public:
  struct Deleter {
    void operator()(FirmwareLibrary* lib) const;
  };
  using Lease = std::unique_ptr<FirmwareLibrary, Deleter>;

  // A copy of the library at `path` used by no one else, its statics as
  // loading left them. Throws std::runtime_error if it cannot be loaded.
  static Lease acquire(const std::string& path);

  // The address of `name`, or null.
  void* find(const char* name) const;
  const std::string& path() const { return path_; }
  // A build with gcov's counters (the coverage preset): every copy handed
  // back has its counts written out (to the .gcda files, under GCOV_PREFIX
  // when set) before its storage is restored for the next run, so that no
  // run's counts are lost.
  bool hasCoverage() const;
  void flushCoverage() const;

  FirmwareLibrary(const FirmwareLibrary&) = delete;
  FirmwareLibrary& operator=(const FirmwareLibrary&) = delete;
  ~FirmwareLibrary();

 private:
  struct Range {
    std::uintptr_t start;
    std::vector<std::uint8_t> bytes;
  };
  FirmwareLibrary(std::string path, void* handle);
  void snapshot();
  void restore() const;

  std::string path_;
  void* handle_ = nullptr;
  std::vector<Range> writable_;
  void (*flush_)() = nullptr;

  friend class LibraryPool;
};

}  // namespace tw::board
