// What one run of the image executed, gathered as the block hook charges
// blocks: how often each block ran and, for a block that ends in a
// conditional branch, where the block after it at the same nesting level
// started (its fall-through or the branch's target). An instruction an IT
// block makes conditional is reached whenever its block runs; whether its
// condition passed is seen by a code hook on it alone, which the emulator
// calls only when it does.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "tw/board/chip.h"
#include "tw/board/image_coverage.h"

namespace tw::board::emu {

class CoverageRun {
 public:
  explicit CoverageRun(ImageCoverage& into);
  CoverageRun(const CoverageRun&) = delete;
  CoverageRun& operator=(const CoverageRun&) = delete;

  // The block at `addr` of `size` bytes is charged at nesting depth `depth`
  // (0 thread mode): it runs once more, and it is where the branch that
  // ended the block before it at that depth went.
  void block(std::uint32_t addr, std::uint32_t size, std::size_t depth) {
    if (pending_.size() <= depth) {
      pending_.resize(depth + 1, kNone);
    }
    std::uint32_t& before = pending_[depth];
    const std::uint32_t offset = addr - chip::kFlashBase;
    const std::uint32_t slot = offset / 2;
    if ((offset & 1U) != 0 || slot >= blocks_.size()) {
      before = kNone;
      return;
    }
    if (before != kNone) {
      Block& b = blocks_[before];
      if (addr == b.end) {
        ++b.fallThrough;
      } else if (addr == b.target) {
        ++b.taken;
      }
    }
    Block& b = blocks_[slot];
    if (b.size != size) {
      describe(b, addr, size);
    }
    ++b.runs;
    before = b.branch ? slot : kNone;
  }
  // An exception entered depth `depth`: its handler's first block follows
  // no block of that level.
  void entered(std::size_t depth) {
    if (depth < pending_.size()) {
      pending_[depth] = kNone;
    }
  }
  // The block at `addr` ran `passes` more times without the hook seeing
  // them (the delay loop fast-forwarded or run from its copy), its branch
  // taken each time.
  void repeated(std::uint32_t addr, std::uint64_t passes);

  // Hooks the IT blocks' instructions on `uc` (and drops their translations,
  // made without the hooks), and takes them off again.
  void install(uc_engine* uc);
  void remove(uc_engine* uc);
  // Adds what the run executed to the image's counts.
  void finish();

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFU;
  struct Block {
    std::uint32_t size = 0;  // 0: not seen yet
    int first = -1;          // its instructions in code(), -1 none
    int last = -1;
    bool branch = false;  // ends in a conditional branch
    std::uint32_t end = 0;
    std::uint32_t target = 0;
    std::uint64_t runs = 0;
    std::uint64_t taken = 0;
    std::uint64_t fallThrough = 0;
  };
  struct ItWatch {
    CoverageRun* run = nullptr;
    int index = 0;
    std::uint8_t cond = 0;
    uc_hook hook = 0;
    std::uint64_t passed = 0;
  };
  static void onItInsn(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* ctx);
  void describe(Block& b, std::uint32_t addr, std::uint32_t size);
  void flush(Block& b);

  ImageCoverage& into_;
  std::vector<Block> blocks_;  // by halfword of flash that holds code
  std::vector<std::uint32_t> pending_;
  std::vector<ImageCoverage::Counts> counts_;
  std::vector<std::uint64_t> reached_;  // instructions of IT blocks: how often their block ran
  std::deque<ItWatch> watches_;         // the hooks hold their addresses
};

}  // namespace tw::board::emu
