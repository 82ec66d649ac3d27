// Coverage of the image from the instructions the emulated CPU executed: its
// code decoded once (where each instruction is, which ones are conditional),
// the counts that runs add up (EmuOptions::coverage), and the lcov tracefile
// made of them through the image's DWARF line table.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tw/board/elf_image.h"

namespace tw::board {

// One instruction of the image's code.
struct CodeInsn {
  enum class Kind : std::uint8_t {
    Plain,
    Branch,  // b<cond> or cbz/cbnz outside an IT block: taken to `target` or not
    InIt,    // an instruction an IT block makes conditional on `cond`
  };
  std::uint32_t addr = 0;
  std::uint8_t size = 2;
  Kind kind = Kind::Plain;
  std::uint8_t cond = 14;  // InIt: the condition, as b<cond> encodes it
  std::uint32_t target = 0;
};

// The instructions of the image's code, by address: the ranges its mapping
// symbols mark as Thumb code, or its function symbols where it has none.
std::vector<CodeInsn> decodeImageCode(const ElfImage& image);

class ImageCoverage {
 public:
  // How often an instruction ran and, for a conditional one, which way it
  // went: for a branch taken or not, for an instruction in an IT block its
  // condition passed or failed (it counts as run only when it passed).
  struct Counts {
    std::uint64_t runs = 0;
    std::uint64_t taken = 0;
    std::uint64_t notTaken = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  explicit ImageCoverage(const ElfImage& image);
  ImageCoverage(const ImageCoverage&) = delete;
  ImageCoverage& operator=(const ImageCoverage&) = delete;

  const std::vector<CodeInsn>& code() const { return code_; }
  // Where the image's functions start, by their symbols, in order.
  const std::vector<std::uint32_t>& functionStarts() const { return functionStarts_; }
  // The index of the instruction that starts at `addr`, or -1.
  int indexOf(std::uint32_t addr) const;

  // Adds one run's counts (aligned with code()); runs on several threads may
  // add at once.
  void add(const std::vector<Counts>& run);
  // The counts so far, aligned with code(), and how many runs gave them.
  std::vector<Counts> counts() const;
  std::uint64_t runs() const;

 private:
  std::vector<CodeInsn> code_;
  std::vector<std::uint32_t> functionStarts_;
  mutable std::mutex mutex_;
  std::vector<Counts> counts_;
  std::uint64_t runs_ = 0;
};

// The tracefile (lcov's format) of what `coverage` counted for the image at
// `elfPath`: a line record for every source line an instruction maps
// to, a function record for every function with code in the image (inlined
// copies count for the function they came from; its count is how often its
// first instruction ran, less the passes of a loop at its start that a
// conditional branch closes), two branch records for every conditional
// instruction. Source files under `sourceRoot` are named relative to it.
// Throws std::runtime_error when the file has no line table.
std::string imageTracefile(const ImageCoverage& coverage, const std::string& elfPath,
                           const std::string& sourceRoot, const std::string& testName);

}  // namespace tw::board
