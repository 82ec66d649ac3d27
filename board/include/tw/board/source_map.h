// Where an address of the image lies in its source: the function, the file
// and the line, from the ELF's symbols and DWARF line table (elfutils), and
// the chain of callers from its call frame information.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::board {

struct SourceLocation {
  std::string function;  // empty when no symbol covers the address
  std::string file;      // as the compiler recorded it; empty without line information
  int line = 0;
};

// "Rxt (firmware/app/Rx.cpp:42)", "Rxt", or the address in hex.
std::string describeLocation(std::uint32_t pc, const std::optional<SourceLocation>& where);

class SourceMap {
 public:
  // Reads the image's symbols, line table and frame information; an image
  // without them gives a map that locates nothing. Never throws for a bad
  // file: the run that uses it has checked the image already.
  explicit SourceMap(const std::string& elfPath);
  ~SourceMap();
  SourceMap(const SourceMap&) = delete;
  SourceMap& operator=(const SourceMap&) = delete;

  std::optional<SourceLocation> locate(std::uint32_t pc) const;

  // The return addresses of the callers of the code at `pc`, innermost
  // first, as far as the frame information reaches (at most `maxDepth`).
  // `regs` are r0 to r15 as the core has them; `readWord` reads memory.
  using ReadWord = std::function<std::optional<std::uint32_t>(std::uint32_t)>;
  std::vector<std::uint32_t> callers(std::uint32_t pc, const std::array<std::uint32_t, 16>& regs,
                                     const ReadWord& readWord, unsigned maxDepth = 16) const;

  // The location with its call chain: "Rxt (Rx.cpp:42), called from main (main.cpp:30)".
  std::string describe(std::uint32_t pc, const std::array<std::uint32_t, 16>& regs,
                       const ReadWord& readWord) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::board
