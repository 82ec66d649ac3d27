// Any bytes as the flash contents of an image (vector table first, as on the
// chip), run on the emulated CPU against the whole board for a short
// simulated time, once with fast-forward and breakpoints resumed, once with
// every instruction run and breakpoints halting: never a crash, a hang or
// unbounded memory, and the run ends by its duration or a halt.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"
#include "tw/board/elf_image.h"
#include "tw/board/emu_core.h"
#include "tw/sim/firmware_symbols.h"

namespace {

using namespace tw::board;

constexpr Cycles kRunTime = ms(5);

ElfImage flashImage(const std::uint8_t* data, std::size_t size) {
  ElfImage image;
  ElfSegment seg;
  seg.vaddr = chip::kFlashBase;
  seg.paddr = chip::kFlashBase;
  seg.memsz = static_cast<std::uint32_t>(size);
  seg.flags = 5;  // read, execute
  seg.data.assign(data, data + size);
  image.segments.push_back(std::move(seg));
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > chip::kFlashSize) {
    return -1;  // no vector table, or more than the flash holds
  }
  for (const bool skip : {true, false}) {
    BoardConfig config;
    config.hangAfter = ms(2);
    config.resumeBreakpoints = skip;
    Board board(config);
    EmuCore core(flashImage(data, size), "fuzz image", tw::sim::tarnwickOptions(skip));
    const RunResult res = board.run(core, kRunTime);
    if (res.endTime > kRunTime + ms(1)) {
      tw::fuzz::broken("a run ends by its duration", std::to_string(res.endTime).c_str());
    }
    if (res.halts.size() > kMaxHaltRecords + 3) {
      tw::fuzz::broken("halt records stay few", std::to_string(res.halts.size()).c_str());
    }
    (void)core.handlerFigures();
    (void)core.stackDepth();
  }
  return 0;
}
