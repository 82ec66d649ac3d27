// What a listener (EmuOptions::trace) is told of the image's steps: device
// accesses (mmio.cpp calls it), entries into the delay loop, and exceptions
// taken and returned from.
#include "impl.h"

namespace tw::board {

using namespace emu;

// The loop's block entered from the code before it starts a delay; entered
// from itself it goes on with one, and after an exception's return (no block
// before it then) it resumes one.
void EmuCore::Impl::traceDelay(std::uint32_t addr, const BlockInfo& bi) {
  if (r.lastBlock == addr || r.lastBlock == kNoBlock) {
    return;
  }
  const std::uint32_t passes = readReg(UC_ARM_REG_R0 + bi.countdownReg);
  options.trace->delay(passes, board().now(), static_cast<unsigned>(r.frames.size()));
}

void EmuCore::Impl::traceEntry(unsigned exc) {
  if (options.trace != nullptr) {
    options.trace->entry(exc, board().now(), static_cast<unsigned>(r.frames.size() - 1));
  }
}

void EmuCore::Impl::traceExit() {
  if (options.trace != nullptr) {
    options.trace->exit(board().now(), static_cast<unsigned>(r.frames.size()));
  }
}

}  // namespace tw::board
