// Coverage of a run of the image (coverage.h), and the emulated CPU's side of
// it: made at a run's start when EmuOptions::coverage asks for it, added to
// the image's counts at its end.
#include "coverage.h"

#include <stdexcept>

#include "impl.h"

namespace tw::board {

namespace emu {

namespace {

// Whether condition `cond` (as b<cond> encodes it) passes with the flags
// `nzcv` (N in bit 31).
bool conditionPasses(unsigned cond, std::uint32_t nzcv) {
  const bool n = (nzcv >> 31) & 1U;
  const bool z = (nzcv >> 30) & 1U;
  const bool c = (nzcv >> 29) & 1U;
  const bool v = (nzcv >> 28) & 1U;
  bool result = true;
  // The upper three bits pick the test and bit 0 inverts it: cond 11 gives case 5, n == v, and the
  // odd bit turns that into n != v.
  switch (cond >> 1) {
    case 0:
      result = z;
      break;
    case 1:
      result = c;
      break;
    case 2:
      result = n;
      break;
    case 3:
      result = v;
      break;
    case 4:
      result = c && !z;
      break;
    case 5:
      result = n == v;
      break;
    case 6:
      result = !z && n == v;
      break;
    default:
      // Returns before the inversion, so an odd code here passes too.
      return true;  // AL
  }
  return (cond & 1U) != 0 ? !result : result;
}

}  // namespace

// counts_ and reached_ run parallel to code(), one entry per instruction, while blocks_ has one
// slot per halfword up to the end of the last flash instruction.
CoverageRun::CoverageRun(ImageCoverage& into)
    : into_(into), counts_(into.code().size()), reached_(into.code().size()) {
  std::uint32_t end = 0;
  for (const CodeInsn& c : into.code()) {
    // Unsigned, so an address below flash wraps to a large offset and fails this one comparison as
    // well.
    if (c.addr - chip::kFlashBase < chip::kFlashSize) {
      end = std::max(end, c.addr - chip::kFlashBase + c.size);
    }
  }
  blocks_.resize(end / 2);
}

void CoverageRun::describe(Block& b, std::uint32_t addr, std::uint32_t size) {
  // The counts so far belong to the old instruction range, so they must go out before first and
  // last change.
  flush(b);
  const auto& code = into_.code();
  b = Block{};
  b.size = size;
  b.end = addr + size;
  b.first = into_.indexOf(addr);
  if (b.first < 0) {
    return;
  }
  int last = b.first;
  // Takes in each following instruction that starts before the block's end; this relies on code()
  // being in address order.
  while (static_cast<std::size_t>(last) + 1 < code.size() &&
         code[static_cast<std::size_t>(last) + 1].addr < b.end) {
    ++last;
  }
  b.last = last;
  const CodeInsn& tail = code[static_cast<std::size_t>(last)];
  b.branch = tail.kind == CodeInsn::Kind::Branch && tail.addr + tail.size == b.end;
  b.target = tail.target;
}

// What a block gathered goes to its instructions.
void CoverageRun::flush(Block& b) {
  // A block with no known first instruction has nowhere to put its counts, and they are dropped
  // below.
  if (b.first >= 0 && b.runs != 0) {
    const auto& code = into_.code();
    for (int i = b.first; i <= b.last; ++i) {
      if (code[static_cast<std::size_t>(i)].kind != CodeInsn::Kind::InIt) {
        counts_[static_cast<std::size_t>(i)].runs += b.runs;
      } else {
        // Only the block's passes are known here; finish() splits them by the condition's outcome.
        reached_[static_cast<std::size_t>(i)] += b.runs;
      }
    }
    if (b.branch) {
      counts_[static_cast<std::size_t>(b.last)].taken += b.taken;
      counts_[static_cast<std::size_t>(b.last)].notTaken += b.fallThrough;
    }
  }
  // Zeroed so that a later flush of the same block adds nothing twice.
  b.runs = 0;
  b.taken = 0;
  b.fallThrough = 0;
}

void CoverageRun::repeated(std::uint32_t addr, std::uint64_t passes) {
  const std::uint32_t offset = addr - chip::kFlashBase;
  if ((offset & 1U) != 0 || offset / 2 >= blocks_.size()) {
    return;
  }
  Block& b = blocks_[offset / 2];
  // Never described by block(), so it has no instructions to credit yet.
  if (b.size == 0) {
    return;
  }
  b.runs += passes;
  if (b.branch) {
    b.taken += passes;
  }
}

void CoverageRun::onItInsn(uc_engine* uc, std::uint64_t /*address*/, std::uint32_t /*size*/, void* ctx) {
  auto* w = static_cast<ItWatch*>(ctx);
  std::uint32_t nzcv = 0;
  uc_reg_read(uc, UC_ARM_REG_APSR_NZCV, &nzcv);
  // Should the emulator ever call it for a failed condition too, the flags
  // tell.
  if (conditionPasses(w->cond, nzcv)) {
    ++w->passed;
  }
}

void CoverageRun::install(uc_engine* uc) {
  const auto& code = into_.code();
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i].kind != CodeInsn::Kind::InIt) {
      continue;
    }
    // A deque keeps its elements in place as it grows, so the pointer handed to the hook below
    // stays good.
    ItWatch& w = watches_.emplace_back();
    w.run = this;
    w.index = static_cast<int>(i);
    w.cond = code[i].cond;
    check(uc_hook_add(uc, &w.hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onItInsn), &w, code[i].addr,
                      code[i].addr),
          "hook an instruction of an IT block");
    uc_ctl_remove_cache(uc, code[i].addr, std::uint64_t{code[i].addr} + code[i].size);
  }
}

void CoverageRun::remove(uc_engine* uc) {
  const auto& code = into_.code();
  for (ItWatch& w : watches_) {
    uc_hook_del(uc, w.hook);
    const CodeInsn& c = code[static_cast<std::size_t>(w.index)];
    // What is translated from here on runs without the hook again.
    uc_ctl_remove_cache(uc, c.addr, std::uint64_t{c.addr} + c.size);
  }
}

void CoverageRun::finish() {
  // Flushing comes first because it fills reached_, which the loop after it splits.
  for (Block& b : blocks_) {
    flush(b);
  }
  for (const ItWatch& w : watches_) {
    const auto i = static_cast<std::size_t>(w.index);
    ImageCoverage::Counts& c = counts_[i];
    // Capped so the subtraction below can't wrap. With 10 reached and 7 passed, runs and taken
    // gain 7 and notTaken gains 3.
    const std::uint64_t passed = std::min(w.passed, reached_[i]);
    c.runs += passed;
    c.taken += passed;
    c.notTaken += reached_[i] - passed;
  }
  into_.add(counts_);
}

}  // namespace emu

void EmuCore::Impl::startCoverage() {
  cov.reset();
  if (options.coverage != nullptr) {
    cov = std::make_unique<emu::CoverageRun>(*options.coverage);
    cov->install(uc.get());
  }
}

void EmuCore::Impl::finishCoverage() {
  if (cov) {
    // The hooks point into the run's watches, so they come off before it is destroyed; the passed
    // counts stay for finish() to read.
    cov->remove(uc.get());
    cov->finish();
    cov.reset();
  }
}

}  // namespace tw::board
