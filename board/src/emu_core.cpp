#include "tw/board/emu_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "emu_thumb.h"
#include "tw/board/chip.h"
#include "tw/board/host_core.h"
#include "tw/board/run_counts.h"

namespace tw::board {

namespace {

using emu::BlockInfo;

// Written over all of SRAM before the image loads, so that the stack's
// high-water mark can be read off at the end.
constexpr std::uint32_t kPaint = 0xA5A5A5A5U;

constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1U;
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9U;
constexpr std::uint32_t kExcReturnFloor = 0xFFFFFFF0U;
constexpr std::uint32_t kStackAlignFlag = 1U << 9;

// Interrupt numbers the library reports (its own exception codes).
constexpr std::uint32_t kIntrSvc = 2;  // reported with the PC after the svc
constexpr std::uint32_t kIntrPrefetchAbort = 3;
constexpr std::uint32_t kIntrBreakpoint = 7;
constexpr std::uint32_t kIntrExceptionExit = 8;
constexpr std::uint32_t kIntrInvalidState = 18;  // an instruction with EPSR.T clear

constexpr std::uint32_t kEpsrT = 1U << 24;

// Reads of one register with the same value, as on the host path, before a
// poll counts as idle.
constexpr unsigned kPollStreak = 3;
constexpr std::uint32_t kNoBlock = 0xFFFFFFFFU;
// Stands for "no register" in hang records of software waits, as on the host.
constexpr std::uint32_t kWaitCode = 0xFFFFFFFFU;

constexpr std::uint32_t kPassCycles = 2 * kEmuInstructionCycles + kEmuTakenBranchCycles;

// Without fast-forward the delay loop still runs pass by pass, but from a copy
// in a page of its own that the block hook does not cover: there it runs at
// the translator's full speed, up to the pass where the next event is due.
// The page sits in the executable external RAM region, which the chip leaves
// empty; every slot ends in a breakpoint that brings control back.
constexpr std::uint32_t kLoopPageBase = 0x9FFFF000U;
constexpr std::uint32_t kLoopPageSize = 0x1000U;
constexpr std::uint32_t kLoopSlotSize = 8;
constexpr std::uint16_t kBkpt = 0xBE00U;
// Fewer passes than this to go are cheaper run where they are.
constexpr std::uint32_t kLoopMinPasses = 16;

struct UcClose {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
using Engine = std::unique_ptr<uc_engine, UcClose>;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("emulated CPU: ") + what + ": " + uc_strerror(err));
  }
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool inRange(std::uint32_t addr, std::uint64_t size, std::uint32_t base, std::uint32_t length) {
  return addr >= base && std::uint64_t{addr} + size <= std::uint64_t{base} + length;
}

// What exception entry reads: the stacked registers in frame order, then SP
// and xPSR.
constexpr std::array<int, 8> kEntryRegs = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                           UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR};
// What entry and return write, in this order: the flags after the exception
// number (see enter), the PC last.
constexpr std::array<int, 5> kEntryWrites = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_IPSR,
                                             UC_ARM_REG_APSR_NZCV, UC_ARM_REG_PC};
constexpr std::array<int, 10> kReturnWrites = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,        UC_ARM_REG_R12,
    UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_APSR_NZCV, UC_ARM_REG_PC};
constexpr std::uint32_t kFlagsMask = 0xF0000000U;
// What a software wait's state is made of.
constexpr std::array<int, 16> kLoopRegs = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,       UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,       UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_APSR_NZCV};

}  // namespace

struct EmuCore::Impl {
  struct Fault {
    std::string cause;
    std::uint32_t addr = 0;
  };

  struct Frame {
    unsigned exception = 0;
    bool prepaid = false;  // the block it returns to was charged before the exception
    std::uint64_t instructionsAtEntry = 0;
    std::uint64_t nestedInstructions = 0;
  };

  using LoopRegs = std::array<std::uint32_t, kLoopRegs.size()>;

  // A poll of one register, as on the host path.
  struct Poll {
    bool valid = false;
    std::uint32_t addr = 0;
    std::uint32_t value = 0;
    std::uint32_t block = 0;
    std::uint64_t seq = 0;
    unsigned streak = 0;
    Cycles start = 0;
    bool haveRegs = false;
    // The last comparison matched after a pass that stored nothing and
    // changed no other state: the state it started from came round again,
    // so a pass like it comes round to it too.
    bool settled = false;
    LoopRegs regs{};
  };

  // A block that branches to itself, and the state it started from.
  struct Spin {
    bool valid = false;
    std::uint32_t block = 0;
    LoopRegs regs{};
    std::uint64_t mmio = 0;
    Cycles start = 0;
    std::uint64_t seq = 0;  // the block pass that last compared
  };

  // What one nesting level (thread, then each active exception) is waiting on.
  struct Level {
    Poll poll;
    Spin spin;
    std::uint64_t mmio = 0;
  };

  struct HandlerRuns {
    std::string name;
    RunCounts instructions;
  };

  // Everything a run changes; a run starts from a fresh one.
  struct Run {
    Board* board = nullptr;
    std::uint64_t instructions = 0;
    std::uint64_t emulated = 0;
    Cycles cycles = 0;
    Cycles idle = 0;
    std::uint64_t exceptions = 0;
    std::uint32_t prevEnd = kNoBlock;
    std::uint32_t lastBlock = kNoBlock;
    std::uint32_t curBlock = kNoBlock;
    std::uint64_t blockSeq = 0;
    std::optional<std::uint32_t> prepaidAt;
    bool readPrimask = true;
    bool stop = false;
    // A poll found idle acts at the start of the block after its read.
    std::uint64_t idleAt = 0;
    std::size_t idleDepth = 0;
    // What the program may have changed since a poll last compared
    // registers: those need reading again, the rest are as it saw them.
    emu::RegMask written = emu::kWritesAll;
    std::vector<Frame> frames;
    std::vector<Level> levels{1};
    std::optional<Fault> pendingFault;
    std::optional<Fault> lastFault;
    std::exception_ptr error;
    std::map<unsigned, HandlerRuns> handlers;
    std::uint32_t stackTop = 0;
    std::unordered_map<std::uint32_t, BlockInfo> ramBlocks;
  };

  struct MmioWindow {
    Impl* self = nullptr;
    std::uint32_t base = 0;
  };

  // What the block hook needs of a flash block on its common path.
  struct HotBlock {
    std::uint32_t size = 0;  // 0 while not decoded
    std::uint16_t instructions = 0;
    bool plain = false;  // neither the delay loop nor CPS/MSR
    bool stores = false;
    emu::RegMask writes = emu::kWritesAll;
  };

  // The delay loop running from its copy: where it came from and what is
  // left of it for the original.
  struct LoopRun {
    bool active = false;
    std::uint32_t block = 0;
    std::uint32_t end = 0;
    std::uint32_t exit = 0;  // the copy's breakpoint
    int reg = 0;
    std::uint32_t passes = 0;  // run by the copy, the one charged already included
    std::uint32_t rest = 0;    // left for the original
  };

  Impl(ElfImage elf, const std::string& source, EmuOptions o) : image(std::move(elf)), options(o) {
    for (const char* name : {"tw_bss_end", "__bss_end__", "_ebss", "__end__", "_end", "end"}) {
      if (const ElfSymbol* s = image.symbol(name)) {
        bssEnd = s->value;
        break;
      }
    }
    if (const ElfSymbol* s = image.symbol("CyStartupErrorCode")) {
      startupErrorCode = s->value;
    }
    for (const auto& seg : image.segments) {
      if (seg.data.empty()) {
        continue;
      }
      if (!inRange(seg.paddr, seg.data.size(), chip::kFlashBase, chip::kFlashSize) &&
          !inRange(seg.paddr, seg.data.size(), chip::kSramBase, chip::kSramSize)) {
        throw std::runtime_error("image " + source + ": a segment loads at " + hex(seg.paddr) +
                                 ", outside flash and SRAM");
      }
    }
    flashBlocks.resize(chip::kFlashSize / 2);
    hotBlocks.resize(chip::kFlashSize / 2);
  }

  ElfImage image;
  EmuOptions options;
  std::optional<std::uint32_t> bssEnd;
  std::optional<std::uint32_t> startupErrorCode;
  // Flash never changes, so its decoded blocks outlive a run.
  std::vector<BlockInfo> flashBlocks;
  std::vector<HotBlock> hotBlocks;
  // Copies of delay loops, by the address of the original.
  std::vector<std::uint32_t> loopSlots;
  std::unordered_map<std::uint32_t, std::string> symbolNames;

  Engine uc;
  Run r;
  std::array<MmioWindow, 2> windows{};

  // The block hook's common path charges blocks here and leaves the
  // scheduler alone until the next event is due; anyone who looks at the
  // time first calls commit(). While `hot` is set every block takes the full
  // path: a stop, a mask to re-read, a prepaid block, a device access or an
  // exception that may have made an interrupt takeable.
  bool hot = true;
  Cycles pendingCycles = 0;
  std::uint64_t pendingInstructions = 0;
  Cycles budget = 0;  // cycles from the scheduler's now to its next event
  LoopRun loop;

  Board& board() { return *r.board; }
  Level& level() {
    const std::size_t depth = r.frames.size();
    if (r.levels.size() <= depth) {
      r.levels.resize(depth + 1);
    }
    return r.levels[depth];
  }

  // ---------------------------------------------------------------- setup

  void start(Board& b) {
    r = Run{};
    r.board = &b;
    hot = true;
    pendingCycles = 0;
    pendingInstructions = 0;
    budget = 0;
    loop = LoopRun{};
    loopSlots.clear();
    uc.reset();
    uc_engine* raw = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw), "open");
    uc.reset(raw);
    // Before any mapping: the model fixes the core's features.
    check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M3), "select the Cortex-M3");
    check(uc_mem_map(raw, chip::kFlashBase, chip::kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_map(raw, chip::kSramBase, chip::kSramSize, UC_PROT_ALL), "map SRAM");
    const std::vector<std::uint32_t> paint(chip::kSramSize / 4, kPaint);
    check(uc_mem_write(raw, chip::kSramBase, paint.data(), chip::kSramSize), "paint SRAM");
    for (const auto& seg : image.segments) {
      if (!seg.data.empty()) {
        check(uc_mem_write(raw, seg.paddr, seg.data.data(), seg.data.size()), "load a segment");
      }
    }
    windows[0] = MmioWindow{this, chip::kPeriphBase};
    windows[1] = MmioWindow{this, chip::kScsBase};
    check(uc_mmio_map(raw, chip::kPeriphBase, chip::kPeriphSize, &mmioRead, &windows[0], &mmioWrite,
                      &windows[0]),
          "map the peripheral window");
    check(uc_mmio_map(raw, chip::kScsBase, chip::kScsSize, &mmioRead, &windows[1], &mmioWrite, &windows[1]),
          "map the system control space");
    uc_hook hook = 0;
    const std::vector<std::uint16_t> traps(kLoopPageSize / 2, kBkpt);
    check(uc_mem_map(raw, kLoopPageBase, kLoopPageSize, UC_PROT_ALL), "map the loop page");
    check(uc_mem_write(raw, kLoopPageBase, traps.data(), kLoopPageSize), "fill the loop page");
    check(uc_mem_protect(raw, kLoopPageBase, kLoopPageSize, UC_PROT_EXEC), "protect the loop page");
    // Everything executable but the loop page.
    check(uc_hook_add(raw, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), this, 0,
                      std::uint64_t{kLoopPageBase} - 1U),
          "hook blocks");
    check(uc_hook_add(raw, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), this, 1, 0),
          "hook exceptions");
    check(uc_hook_add(raw, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&onInvalidMemory), this, 1, 0),
          "hook invalid accesses");
    b.setPrimask(false);
  }

  // ----------------------------------------------------------- registers

  std::uint32_t readReg(int reg) const {
    std::uint32_t v = 0;
    uc_reg_read(uc.get(), reg, &v);
    return v;
  }
  void writeReg(int reg, std::uint32_t v) { check(uc_reg_write(uc.get(), reg, &v), "write a register"); }
  void setPc(std::uint32_t addr) { writeReg(UC_ARM_REG_PC, addr | 1U); }

  template <std::size_t N>
  void readBatch(const std::array<int, N>& regIds, std::array<std::uint32_t, N>& values) const {
    std::array<int, N> ids = regIds;
    std::array<void*, N> ptrs{};
    for (std::size_t i = 0; i < N; ++i) {
      ptrs[i] = &values[i];
    }
    check(uc_reg_read_batch(uc.get(), ids.data(), ptrs.data(), static_cast<int>(N)), "read the registers");
  }
  template <std::size_t N>
  void writeBatch(const std::array<int, N>& regIds, std::array<std::uint32_t, N> values) {
    std::array<int, N> ids = regIds;
    std::array<void*, N> ptrs{};
    for (std::size_t i = 0; i < N; ++i) {
      ptrs[i] = &values[i];
    }
    check(uc_reg_write_batch(uc.get(), ids.data(), ptrs.data(), static_cast<int>(N)), "write the registers");
  }

  std::optional<std::uint32_t> readWord(std::uint32_t addr) const {
    std::uint32_t v = 0;
    if (!uc || uc_mem_read(uc.get(), addr, &v, sizeof v) != UC_ERR_OK) {
      return std::nullopt;
    }
    return v;
  }

  bool writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
    if (!uc || !inRange(addr, bytes.size(), chip::kSramBase, chip::kSramSize)) {
      return false;
    }
    // Not the program's own store: what a poll saw may have changed.
    r.written = emu::kWritesAll;
    return uc_mem_write(uc.get(), addr, bytes.data(), bytes.size()) == UC_ERR_OK;
  }

  void stopEngine() {
    r.stop = true;
    hot = true;
    uc_emu_stop(uc.get());
  }

  const std::string& symbolName(std::uint32_t addr) {
    auto it = symbolNames.find(addr & ~1U);
    if (it == symbolNames.end()) {
      const ElfSymbol* s = image.symbolAt(addr);
      it = symbolNames.emplace(addr & ~1U, s != nullptr ? s->name : hex(addr & ~1U)).first;
    }
    return it->second;
  }

  // ----------------------------------------------------------------- time

  // Hands what the common path charged to the scheduler. It stopped short
  // of the next event, so nothing fires here.
  void commit() {
    if (pendingCycles == 0) {
      return;
    }
    const Cycles c = pendingCycles;
    r.instructions += pendingInstructions;
    r.emulated += pendingInstructions;
    r.cycles += c;
    pendingCycles = 0;
    pendingInstructions = 0;
    budget -= c;
    board().sched().advanceBy(c);
  }

  void charge(std::uint64_t instructions, Cycles c) {
    commit();
    r.instructions += instructions;
    r.cycles += c;
    board().sched().advanceBy(c);
  }

  // After the full path: whether the next block may take the common one,
  // and how far it may go.
  void settle() {
    hot = r.stop || r.readPrimask || r.prepaidAt.has_value() || board().stopRequested();
    refreshBudget();
  }

  void refreshBudget() {
    Scheduler& sched = board().sched();
    const auto next = sched.nextTime();
    budget = !next ? std::numeric_limits<Cycles>::max() : *next > sched.now() ? *next - sched.now() : 0;
  }

  static bool inFlash(std::uint32_t addr) { return addr - chip::kFlashBase < chip::kFlashSize; }

  const BlockInfo& blockInfo(std::uint32_t addr, std::uint32_t size) {
    BlockInfo* slot = nullptr;
    if (inFlash(addr)) {
      slot = &flashBlocks[(addr - chip::kFlashBase) / 2];
    } else {
      slot = &r.ramBlocks[addr];
    }
    if (slot->size != size || size == 0) {
      std::vector<std::uint8_t> code(size);
      if (size != 0 && uc_mem_read(uc.get(), addr, code.data(), size) != UC_ERR_OK) {
        code.clear();
      }
      *slot = emu::decodeBlock(addr, code);
      if (inFlash(addr)) {
        hotBlocks[(addr - chip::kFlashBase) / 2] =
            HotBlock{slot->size, static_cast<std::uint16_t>(slot->instructions),
                     !slot->masks && slot->countdownReg < 0 && slot->instructions <= 0xFFFFU, slot->stores,
                     slot->writes};
      }
    }
    return *slot;
  }

  // ------------------------------------------------------------ block hook

  static void onBlock(uc_engine* /*uc*/, std::uint64_t address, std::uint32_t size, void* ctx) {
    auto* self = static_cast<Impl*>(ctx);
    const auto addr = static_cast<std::uint32_t>(address);
    if (!self->hot && inFlash(addr)) {
      // A block that changes nothing the full path looks at and ends before
      // the next event: charge it and go on.
      const HotBlock& h = self->hotBlocks[(addr - chip::kFlashBase) / 2];
      Run& run = self->r;
      if (h.size == size && h.plain && (addr != run.lastBlock || h.stores)) {
        const Cycles c =
            h.instructions * kEmuInstructionCycles + (addr != run.prevEnd ? kEmuTakenBranchCycles : 0);
        const Cycles pending = self->pendingCycles + c;
        if (pending < self->budget) {
          self->pendingCycles = pending;
          self->pendingInstructions += h.instructions;
          ++run.blockSeq;
          run.written |= h.writes;
          run.lastBlock = addr;
          run.curBlock = addr;
          run.prevEnd = addr + size;
          return;
        }
      }
    }
    try {
      self->block(addr, size);
      self->settle();
    } catch (...) {
      self->r.error = std::current_exception();
      self->stopEngine();
    }
  }

  void block(std::uint32_t addr, std::uint32_t size) {
    commit();
    if (r.stop) {
      uc_emu_stop(uc.get());  // in case a register write undid the request
      return;
    }
    const BlockInfo& bi = blockInfo(addr, size);
    ++r.blockSeq;
    const bool idleRequest = r.idleAt == r.blockSeq;
    // Code in SRAM may have changed since it was decoded.
    r.written |= inFlash(addr) ? bi.writes : emu::kWritesAll;
    if (r.prepaidAt == addr) {
      // Charged once already, when an exception pre-empted it.
      r.prepaidAt.reset();
    } else {
      r.prepaidAt.reset();
      r.emulated += bi.instructions;
      Cycles c = bi.instructions * kEmuInstructionCycles;
      if (addr != r.prevEnd) {
        c += kEmuTakenBranchCycles;  // the previous block ended in a taken branch
      }
      charge(bi.instructions, c);
    }
    const bool again = addr == r.lastBlock;
    r.lastBlock = addr;
    r.curBlock = addr;
    r.prevEnd = addr + bi.size;
    if (r.readPrimask) {
      board().setPrimask((readReg(UC_ARM_REG_PRIMASK) & 1U) != 0);
      r.readPrimask = false;
    }
    // CPS and MSR end their block, so the next block start sees the new mask.
    r.readPrimask = bi.masks;
    if (board().stopRequested()) {
      stopEngine();
      return;
    }

    if (bi.countdownReg >= 0) {
      level().poll.valid = false;  // a delay between reads: a sampling loop, not a poll
    }
    // Nothing is idle while an exception waits to be taken.
    if (!board().nvic().nextToTake(board().primask())) {
      const std::uint64_t fired = board().sched().fired();
      if (idleRequest) {
        if (r.idleDepth == r.frames.size()) {
          const Poll& p = level().poll;
          idle(p.start, p.addr, [&p] {
            return "polling register " + hex(p.addr) + " (reads " + hex(p.value) + ") with no change";
          });
        }
      } else if (bi.countdownReg >= 0) {
        if (!options.skip) {
          if (inFlash(addr)) {
            runLoopCopy(addr, bi);
          }
        } else if (again) {
          skipCountdown(bi);
        }
      } else if (again && !bi.stores) {
        spin(addr, bi);
      }
      if (board().stopRequested()) {
        stopEngine();
        return;
      }
      if (board().sched().fired() == fired) {
        return;  // no event, so still nothing to take
      }
    }
    deliver(addr);
  }

  // Where the copy of the delay loop at `addr` starts; made on first use.
  std::optional<std::uint32_t> loopSlot(std::uint32_t addr) {
    const auto it = std::find(loopSlots.begin(), loopSlots.end(), addr);
    if (it != loopSlots.end()) {
      return kLoopPageBase + static_cast<std::uint32_t>(it - loopSlots.begin()) * kLoopSlotSize;
    }
    if ((loopSlots.size() + 1U) * kLoopSlotSize > kLoopPageSize) {
      return std::nullopt;
    }
    // Both instructions are position independent: the branch goes back to
    // the copy's own first one.
    std::array<std::uint16_t, kLoopSlotSize / 2> code = {0, 0, kBkpt, kBkpt};
    if (uc_mem_read(uc.get(), addr, code.data(), 4) != UC_ERR_OK) {
      return std::nullopt;
    }
    const std::uint32_t slot = kLoopPageBase + static_cast<std::uint32_t>(loopSlots.size()) * kLoopSlotSize;
    check(uc_mem_protect(uc.get(), kLoopPageBase, kLoopPageSize, UC_PROT_ALL), "open the loop page");
    check(uc_mem_write(uc.get(), slot, code.data(), kLoopSlotSize), "copy a delay loop");
    check(uc_mem_protect(uc.get(), kLoopPageBase, kLoopPageSize, UC_PROT_EXEC), "protect the loop page");
    loopSlots.push_back(addr);
    return slot;
  }

  // Without fast-forward: this pass (charged already) and the ones after it
  // that end before the next event run from the copy; the pass at which the
  // event is due starts at the original again, so that it is charged and
  // seen there, as it would have been. Only for flash: code in SRAM could
  // change under its copy.
  void runLoopCopy(std::uint32_t addr, const BlockInfo& bi) {
    const int reg = UC_ARM_REG_R0 + bi.countdownReg;
    const std::uint32_t count = readReg(reg);
    Scheduler& sched = board().sched();
    std::uint64_t passes = count;
    if (const auto next = sched.nextTime()) {
      // Pass k after this one is charged to now + k * kPassCycles.
      const Cycles ahead = *next > sched.now() ? *next - sched.now() : 0;
      passes = std::min<std::uint64_t>(passes, (ahead + kPassCycles - 1U) / kPassCycles);
    }
    if (count == 0 || passes < kLoopMinPasses) {
      return;
    }
    const auto slot = loopSlot(addr);
    if (!slot) {
      return;
    }
    loop = LoopRun{true,
                   addr,
                   addr + bi.size,
                   *slot + 4U,
                   reg,
                   static_cast<std::uint32_t>(passes),
                   count - static_cast<std::uint32_t>(passes)};
    writeReg(reg, loop.passes);
    setPc(*slot);
  }

  // The copy has run its passes: charge them, then go on where the original
  // would be.
  void endLoopCopy() {
    const LoopRun run = loop;
    loop.active = false;
    r.written = emu::kWritesAll;
    const std::uint64_t more = run.passes - 1U;
    r.emulated += 2 * more;
    charge(2 * more, more * kPassCycles);
    r.blockSeq += more;
    r.lastBlock = run.block;
    r.curBlock = run.block;
    r.prevEnd = run.end;
    if (run.rest == 0) {
      setPc(run.end);  // the copy's last pass left the counter and flags as the original's would
      return;
    }
    // The flags as the original's last pass left them: SUBS of 1 from
    // rest + 1, a result that is not zero and borrows nothing.
    const std::uint32_t n = run.rest & 0x80000000U;
    const std::uint32_t v = run.rest == 0x7FFFFFFFU ? 0x10000000U : 0U;
    writeReg(run.reg, run.rest);
    writeReg(UC_ARM_REG_APSR_NZCV, n | 0x20000000U | v);
    setPc(run.block);
  }

  // The delay loop: its remaining passes change nothing but the counter, so
  // run them at once, up to the next scheduled event.
  void skipCountdown(const BlockInfo& bi) {
    const int reg = UC_ARM_REG_R0 + bi.countdownReg;
    const std::uint32_t count = readReg(reg);
    if (count <= 1) {
      return;
    }
    Scheduler& sched = board().sched();
    Cycles room = std::numeric_limits<Cycles>::max();
    if (const auto next = sched.nextTime()) {
      room = *next > sched.now() ? *next - sched.now() : 0;
    }
    // This pass and the last one run as they are.
    const std::uint64_t passes = std::min<std::uint64_t>(count - 1U, room / kPassCycles);
    if (passes == 0) {
      return;
    }
    writeReg(reg, count - static_cast<std::uint32_t>(passes));
    charge(2 * passes, passes * kPassCycles);
  }

  // Reads the registers `mask` names into `regs`, leaving the others.
  void readRegs(emu::RegMask mask, LoopRegs& regs) const {
    mask &= emu::kWritesRegs;
    if (mask == emu::kWritesRegs) {
      regs = loopRegs();
      return;
    }
    std::array<int, kLoopRegs.size()> ids{};
    std::array<void*, kLoopRegs.size()> ptrs{};
    int n = 0;
    for (std::size_t i = 0; i < kLoopRegs.size(); ++i) {
      if (((mask >> i) & 1U) != 0) {
        ids[static_cast<std::size_t>(n)] = kLoopRegs[i];
        ptrs[static_cast<std::size_t>(n)] = &regs[i];
        ++n;
      }
    }
    if (n != 0) {
      check(uc_reg_read_batch(uc.get(), ids.data(), ptrs.data(), n), "read the registers");
    }
  }

  LoopRegs loopRegs() const {
    LoopRegs regs{};
    std::array<void*, kLoopRegs.size()> ptrs{};
    for (std::size_t i = 0; i < regs.size(); ++i) {
      ptrs[i] = &regs[i];
    }
    std::array<int, kLoopRegs.size()> ids = kLoopRegs;
    check(uc_reg_read_batch(uc.get(), ids.data(), ptrs.data(), static_cast<int>(ids.size())),
          "read the registers");
    return regs;
  }

  // A block that runs again from the very same registers, without writing
  // memory or touching a device, waits for an interrupt to change memory.
  // With no memory access at all it can never leave: the default handler's
  // and the start-up failure loop are dead ends at once, any other such loop
  // may still leave the handlers work to do.
  void spin(std::uint32_t addr, const BlockInfo& bi) {
    Level& lv = level();
    Spin& s = lv.spin;
    LoopRegs regs = s.regs;
    // Straight after the pass that compared last, only what this block
    // writes can have changed.
    readRegs(
        s.valid && s.block == addr && s.seq + 1U == r.blockSeq && inFlash(addr) ? bi.writes : emu::kWritesAll,
        regs);
    if (!(s.valid && s.block == addr && s.regs == regs && s.mmio == lv.mmio)) {
      s = Spin{true, addr, regs, lv.mmio, board().now(), r.blockSeq};
      return;
    }
    s.seq = r.blockSeq;
    if (bi.memory) {
      idle(s.start, kWaitCode,
           [] { return std::string("software wait loop with nothing left to change it"); });
      return;
    }
    const std::string& sym = symbolName(addr);
    if (sym == "IntDefaultHandler") {
      std::string what = "endless loop: " + sym;
      std::uint32_t code = 0;
      const bool faulted = std::any_of(r.frames.begin(), r.frames.end(),
                                       [](const Frame& f) { return f.exception == kHardFault; });
      if (faulted && r.lastFault) {
        what += " after " + r.lastFault->cause + " at " + hex(r.lastFault->addr);
        code = r.lastFault->addr;
      } else if (!r.frames.empty()) {
        what += " (exception " + std::to_string(r.frames.back().exception) + ")";
      }
      board().halt(HaltKind::Hang, what, code);
    } else if (sym == "CyStartupHalt") {
      std::uint32_t code = 0;
      if (startupErrorCode) {
        const std::uint32_t word = readWord(*startupErrorCode & ~3U).value_or(0);
        code = (word >> (8 * (*startupErrorCode & 3U))) & 0xFFU;
      }
      board().halt(HaltKind::Hang, "endless loop: start-up failure loop", code);
    } else {
      idle(s.start, addr, [&sym] { return "endless loop: " + sym; });
    }
  }

  // Nothing the foreground does can change what it waits for before the next
  // event: go there, or report a hang once the wait has lasted too long.
  // `what` makes the hang's description, only when there is one to report.
  template <class What>
  void idle(Cycles start, std::uint32_t code, const What& what) {
    Scheduler& sched = board().sched();
    const Cycles limit = start + board().config().hangAfter;
    if (!options.skip) {
      if (sched.now() >= limit) {
        board().halt(HaltKind::Hang, what(), code);
      }
      return;
    }
    const auto next = sched.nextTime();
    if (!next || *next > limit) {
      if (limit > sched.now()) {
        r.idle += limit - sched.now();
        sched.advanceTo(limit);
      }
      if (!board().stopRequested()) {
        board().halt(HaltKind::Hang, what(), code);
      }
      return;
    }
    if (*next > sched.now()) {
      r.idle += *next - sched.now();
      sched.advanceTo(*next);
    }
  }

  // ----------------------------------------------------------- exceptions

  void deliver(std::uint32_t addr) {
    bool prepaid = true;
    while (const auto exc = board().nvic().nextToTake(board().primask())) {
      if (!enter(*exc, addr, prepaid)) {
        return;
      }
      addr = readReg(UC_ARM_REG_PC) & ~1U;
      prepaid = false;
      if (board().stopRequested()) {
        stopEngine();
        return;
      }
    }
  }

  // Stacks the frame and starts the handler; false when the core locked up.
  bool enter(unsigned exc, std::uint32_t returnAddr, bool prepaid) {
    std::array<std::uint32_t, kEntryRegs.size()> regs{};
    readBatch(kEntryRegs, regs);
    const std::uint32_t sp = regs[6];
    const std::uint32_t xpsr = regs[7];
    const bool realign = (sp & 4U) != 0;
    const std::uint32_t frameAddr = (sp - 32U) & ~4U;
    const std::array<std::uint32_t, 8> frame = {
        regs[0], regs[1], regs[2],    regs[3],
        regs[4], regs[5], returnAddr, (xpsr & ~kStackAlignFlag) | (realign ? kStackAlignFlag : 0U)};
    const std::uint32_t vector = board().nvic().vtor() + 4U * exc;
    const auto handler = readWord(vector);
    if (!handler || uc_mem_write(uc.get(), frameAddr, frame.data(), sizeof frame) != UC_ERR_OK) {
      board().halt(HaltKind::Fault,
                   !handler ? "lockup: vector " + std::to_string(exc) + " at " + hex(vector) + " unreadable"
                            : "lockup: exception frame at " + hex(frameAddr) + " outside memory",
                   !handler ? vector : frameAddr);
      stopEngine();
      return false;
    }
    // The translator caches whether the core is in handler mode; writing the
    // flags back with their own value after IPSR makes it look again. EPSR.T
    // comes from bit 0 of the vector, as the PC's bit 0 sets it here.
    writeBatch(kEntryWrites, std::array<std::uint32_t, kEntryWrites.size()>{
                                 frameAddr, r.frames.empty() ? kExcReturnThread : kExcReturnHandler, exc,
                                 xpsr & kFlagsMask, *handler});
    board().nvic().enter(exc);
    ++r.exceptions;
    r.frames.push_back(Frame{exc, prepaid, r.instructions, 0});
    r.written = emu::kWritesAll;
    level() = Level{};
    if (r.handlers[exc].name.empty()) {
      r.handlers[exc].name = symbolName(*handler);
    }
    r.prevEnd = *handler & ~1U;
    r.lastBlock = kNoBlock;
    r.prepaidAt.reset();
    charge(0, kExceptionEntryCycles);
    return true;
  }

  void exceptionReturn(std::uint32_t pc) {
    const std::uint32_t excReturn = pc | 1U;
    if (r.frames.empty() || (excReturn != kExcReturnHandler && excReturn != kExcReturnThread)) {
      r.pendingFault = Fault{
          r.frames.empty() ? "exception return outside a handler" : "exception return to the process stack",
          excReturn};
      uc_emu_stop(uc.get());
      return;
    }
    const std::uint32_t sp = readReg(UC_ARM_REG_SP);
    std::array<std::uint32_t, 8> frame{};
    if (uc_mem_read(uc.get(), sp, frame.data(), sizeof frame) != UC_ERR_OK) {
      board().halt(HaltKind::Fault, "lockup: exception frame at " + hex(sp) + " outside memory", sp);
      stopEngine();
      return;
    }
    const Frame f = r.frames.back();
    r.frames.pop_back();
    r.written = emu::kWritesAll;
    const std::uint32_t xpsr = frame[7] & ~kStackAlignFlag;
    writeBatch(kReturnWrites, std::array<std::uint32_t, kReturnWrites.size()>{
                                  frame[0], frame[1], frame[2], frame[3], frame[4], frame[5],
                                  sp + 32U + ((frame[7] & kStackAlignFlag) != 0 ? 4U : 0U), xpsr,
                                  xpsr & kFlagsMask, (frame[6] & ~1U) | ((xpsr & kEpsrT) != 0 ? 1U : 0U)});
    board().nvic().exit(f.exception);

    const std::uint64_t total = r.instructions - f.instructionsAtEntry;
    r.handlers[f.exception].instructions.add(total - f.nestedInstructions);
    if (!r.frames.empty()) {
      r.frames.back().nestedInstructions += total;
    }
    r.prepaidAt = f.prepaid ? std::optional<std::uint32_t>(frame[6] & ~1U) : std::nullopt;
    r.prevEnd = frame[6] & ~1U;
    r.lastBlock = kNoBlock;
    charge(0, kExceptionReturnCycles);
  }

  static void onInterrupt(uc_engine* /*uc*/, std::uint32_t intno, void* ctx) {
    auto* self = static_cast<Impl*>(ctx);
    // A return may unmask a pending interrupt, and everything here looks at
    // the time.
    self->hot = true;
    try {
      self->commit();
      self->interrupt(intno);
    } catch (...) {
      self->r.error = std::current_exception();
      self->stopEngine();
    }
  }

  void interrupt(std::uint32_t intno) {
    const std::uint32_t pc = readReg(UC_ARM_REG_PC);
    // With stale mode flags a branch to EXC_RETURN shows up as a prefetch
    // abort at the magic address instead.
    if (intno == kIntrExceptionExit || (intno == kIntrPrefetchAbort && pc >= kExcReturnFloor)) {
      exceptionReturn(pc);
      return;
    }
    if (intno == kIntrBreakpoint && loop.active && (pc & ~1U) == loop.exit) {
      endLoopCopy();
      return;
    }
    if (intno == kIntrBreakpoint && inRange(pc & ~1U, 2, kLoopPageBase, kLoopPageSize)) {
      r.pendingFault = Fault{"instruction fetch outside the memory map", pc & ~1U};
      uc_emu_stop(uc.get());
      return;
    }
    if (intno == kIntrBreakpoint) {
      breakpoint(pc & ~1U);
      return;
    }
    if (intno == kIntrSvc) {
      svcall(pc & ~1U);
      return;
    }
    r.pendingFault = intno == kIntrInvalidState
                         ? invalidState(pc & ~1U)
                         : Fault{"processor exception " + std::to_string(intno), pc & ~1U};
    uc_emu_stop(uc.get());
  }

  // Usage faults are disabled at reset, so this one escalates.
  static Fault invalidState(std::uint32_t pc) {
    return Fault{"instruction with EPSR.T clear (an invalid state usage fault, escalated to hard fault)", pc};
  }

  // An svc takes SVCall at once, at the priority SHPR2 gives it, if that is
  // more urgent than the execution priority (PRIMASK raises that to 0);
  // otherwise it escalates to the hard fault, which returns after the svc
  // as SVCall would have.
  void svcall(std::uint32_t next) {
    const std::uint32_t at = next - 2U;
    const std::uint32_t insn = readWord(at & ~3U).value_or(0) >> (8 * (at & 2U));
    const std::uint32_t immediate = insn & 0xFFU;
    Nvic& nvic = board().nvic();
    const int priority = nvic.priorityOf(kSvCall);
    const bool masked = (readReg(UC_ARM_REG_PRIMASK) & 1U) != 0;
    const int execution = masked ? std::min(0, nvic.runningPriority()) : nvic.runningPriority();
    if (priority < execution) {
      enter(kSvCall, next, false);
      return;
    }
    r.pendingFault = Fault{"svc #" + std::to_string(immediate) +
                               " escalated to hard fault (SVCall's priority " + std::to_string(priority) +
                               " does not pre-empt execution priority " + std::to_string(execution) + ")",
                           at};
    uc_emu_stop(uc.get());
  }

  void breakpoint(std::uint32_t pc) {
    const std::uint32_t insn = readWord(pc & ~3U).value_or(0) >> (8 * (pc & 2U));
    const std::uint32_t immediate = insn & 0xFFU;
    const std::uint32_t reason = readReg(UC_ARM_REG_R0) & 0xFFU;
    const std::string& where = symbolName(pc);
    const std::string what =
        where == "CyHalt"
            ? "breakpoint #" + std::to_string(immediate) + " (CyHalt reason " + std::to_string(reason) + ")"
            : "breakpoint #" + std::to_string(immediate) + " in " + where + " at " + hex(pc) + " (r0 " +
                  std::to_string(reason) + ")";
    const bool resume = board().config().resumeBreakpoints;
    board().halt(HaltKind::Breakpoint, what, reason, !resume);
    if (resume) {
      setPc(pc + 2U);
    } else {
      stopEngine();
    }
  }

  static bool onInvalidMemory(uc_engine* /*uc*/, uc_mem_type type, std::uint64_t address, int /*size*/,
                              std::int64_t /*value*/, void* ctx) {
    auto* self = static_cast<Impl*>(ctx);
    self->hot = true;
    const auto addr = static_cast<std::uint32_t>(address);
    const char* cause = "access outside the memory map";
    if (inRange(addr, 1, kLoopPageBase, kLoopPageSize)) {
      // The loop page is none of the program's business.
      type = type == UC_MEM_READ_PROT    ? UC_MEM_READ_UNMAPPED
             : type == UC_MEM_WRITE_PROT ? UC_MEM_WRITE_UNMAPPED
                                         : type;
    }
    switch (type) {
      case UC_MEM_READ_UNMAPPED:
        cause = "read outside the memory map";
        break;
      case UC_MEM_WRITE_UNMAPPED:
        cause = "write outside the memory map";
        break;
      case UC_MEM_FETCH_UNMAPPED:
        cause = "instruction fetch outside the memory map";
        break;
      case UC_MEM_WRITE_PROT:
        cause = "write to read-only memory";
        break;
      case UC_MEM_FETCH_PROT:
        cause = "instruction fetch from memory that holds no code";
        break;
      default:
        break;
    }
    self->r.pendingFault = Fault{cause, addr};
    return false;
  }

  // -------------------------------------------------------------- devices

  static std::uint64_t mmioRead(uc_engine* /*uc*/, std::uint64_t offset, unsigned size, void* ctx) {
    auto* w = static_cast<MmioWindow*>(ctx);
    Impl* self = w->self;
    try {
      self->commit();
      const std::uint32_t addr = w->base + static_cast<std::uint32_t>(offset);
      const std::uint32_t v = self->board().bus().read(addr, 8 * size);
      self->afterAccess();
      self->notePoll(addr, v);
      return v;
    } catch (...) {
      self->r.error = std::current_exception();
      self->stopEngine();
      return 0;
    }
  }

  static void mmioWrite(uc_engine* /*uc*/, std::uint64_t offset, unsigned size, std::uint64_t value,
                        void* ctx) {
    auto* w = static_cast<MmioWindow*>(ctx);
    Impl* self = w->self;
    try {
      self->commit();
      const std::uint32_t addr = w->base + static_cast<std::uint32_t>(offset);
      Level& lv = self->level();
      ++lv.mmio;
      lv.poll.valid = false;
      self->board().bus().write(addr, static_cast<std::uint32_t>(value), 8 * size);
      self->afterAccess();
    } catch (...) {
      self->r.error = std::current_exception();
      self->stopEngine();
    }
  }

  // A device access may schedule, raise an interrupt or stop the run: the
  // blocks after it take the full path only if one of those happened.
  void afterAccess() {
    if (board().stopRequested() || board().nvic().nextToTake(board().primask())) {
      hot = true;
      return;
    }
    refreshBudget();
  }

  // The same read, of the same value, from the same block pass after pass,
  // with the same registers and no device write in between: a poll. (A loop
  // that counts its samples is no poll.) Acted on at the next block start,
  // never from inside the access.
  void notePoll(std::uint32_t addr, std::uint32_t value) {
    Level& lv = level();
    ++lv.mmio;
    Poll& p = lv.poll;
    if (p.valid && p.addr == addr && p.value == value && p.block == r.curBlock) {
      if (p.seq != r.blockSeq) {
        p.seq = r.blockSeq;
        const bool quiet = (r.written & (emu::kWritesMemory | emu::kWritesState)) == 0;
        if (p.haveRegs && p.settled && quiet) {
          ++p.streak;  // the CPU is deterministic and the device answered the same
        } else {
          LoopRegs regs = p.regs;
          readRegs(p.haveRegs ? r.written : emu::kWritesAll, regs);
          if (p.haveRegs && regs == p.regs) {
            ++p.streak;
            p.settled = quiet;
          } else {
            p.haveRegs = true;
            p.settled = false;
            p.regs = regs;
            p.streak = 1;
            p.start = board().now();
          }
        }
        // What this block still runs after the read counts towards the next
        // comparison.
        r.written =
            inFlash(r.curBlock) ? hotBlocks[(r.curBlock - chip::kFlashBase) / 2].writes : emu::kWritesAll;
      }
    } else {
      p = Poll{true, addr, value, r.curBlock, r.blockSeq, 1, board().now()};
    }
    if (p.streak >= kPollStreak) {
      r.idleAt = r.blockSeq + 1U;
      r.idleDepth = r.frames.size();
      if (options.skip) {
        hot = true;  // the next block goes to the next event
      } else {
        // The next block only checks the hang limit: it can take the
        // common path while it starts before that.
        const Cycles limit = p.start + board().config().hangAfter;
        const Cycles now = board().now();
        budget = std::min(budget, limit > now ? limit - now : 0);
      }
    }
  }

  // ------------------------------------------------------------- the run

  void takeFault(const Fault& f, std::uint32_t returnAddr) {
    board().halt(HaltKind::Fault, f.cause + " at " + hex(f.addr), f.addr, false);
    const bool inHardFault = std::any_of(r.frames.begin(), r.frames.end(),
                                         [](const Frame& fr) { return fr.exception == kHardFault; });
    if (inHardFault) {
      board().halt(HaltKind::Fault, "lockup: " + f.cause + " inside the hard fault handler", f.addr);
      r.stop = true;
      return;
    }
    r.lastFault = f;
    board().nvic().raiseHardFault();
    if (!enter(kHardFault, returnAddr, false)) {
      r.stop = true;
    }
  }

  void runLoop() {
    const auto sp = readWord(chip::kFlashBase);
    const auto reset = readWord(chip::kFlashBase + 4U);
    if (!sp || !reset) {
      throw std::runtime_error("emulated CPU: no vector table at address 0");
    }
    r.stackTop = *sp;
    writeReg(UC_ARM_REG_SP, *sp);
    // EPSR.T from bit 0 of the reset vector: clear, the first instruction
    // raises the invalid state fault.
    std::uint32_t pc = *reset & ~1U;
    bool thumb = (*reset & 1U) != 0;
    r.prevEnd = pc;
    while (!r.stop) {
      hot = true;
      const uc_err err = uc_emu_start(uc.get(), pc | (thumb ? 1U : 0U), kNoBlock, 0, 0);
      commit();
      if (r.error) {
        std::rethrow_exception(r.error);
      }
      if (r.stop || board().stopRequested()) {
        break;
      }
      pc = readReg(UC_ARM_REG_PC) & ~1U;
      std::optional<Fault> fault = std::move(r.pendingFault);
      r.pendingFault.reset();
      if (fault && fault->addr >= kExcReturnFloor && !r.frames.empty() && err == UC_ERR_FETCH_UNMAPPED) {
        exceptionReturn(fault->addr);
      } else {
        if (!fault && err == UC_ERR_INSN_INVALID) {
          // With EPSR.T clear the core decodes nothing: whatever is there,
          // it is the state that is invalid.
          const bool thumbState = (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0;
          fault = thumbState ? Fault{"undefined instruction", pc} : invalidState(pc);
        } else if (!fault && err != UC_ERR_OK) {
          fault = Fault{std::string("emulation error (") + uc_strerror(err) + ")", pc};
        }
        if (fault) {
          takeFault(*fault, pc);
          if (board().stopRequested()) {
            break;
          }
        }
      }
      pc = readReg(UC_ARM_REG_PC) & ~1U;
      thumb = (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0;
    }
  }

  // ------------------------------------------------------------- figures

  std::optional<std::uint32_t> stackDepth() const {
    if (!uc || !bssEnd || r.stackTop == 0) {
      return std::nullopt;
    }
    const std::uint32_t first = (*bssEnd + 3U) & ~3U;
    if (first >= r.stackTop || !inRange(first, r.stackTop - first, chip::kSramBase, chip::kSramSize)) {
      return std::nullopt;
    }
    std::vector<std::uint32_t> words((r.stackTop - first) / 4);
    if (uc_mem_read(uc.get(), first, words.data(), words.size() * 4) != UC_ERR_OK) {
      return std::nullopt;
    }
    const auto used = std::find_if(words.begin(), words.end(), [](std::uint32_t w) { return w != kPaint; });
    return static_cast<std::uint32_t>(words.end() - used) * 4U;
  }
};

EmuCore::EmuCore(const std::string& elfPath, EmuOptions options)
    : impl_(std::make_unique<Impl>(ElfImage::load(elfPath), elfPath, options)) {}

EmuCore::EmuCore(ElfImage image, const std::string& name, EmuOptions options)
    : impl_(std::make_unique<Impl>(std::move(image), name, options)) {}

EmuCore::~EmuCore() = default;

void EmuCore::run(Board& board) {
  impl_->start(board);
  impl_->runLoop();
}

const ElfImage& EmuCore::image() const { return impl_->image; }
const EmuOptions& EmuCore::options() const { return impl_->options; }
std::uint64_t EmuCore::instructions() const { return impl_->r.instructions; }
std::uint64_t EmuCore::emulatedInstructions() const { return impl_->r.emulated; }
Cycles EmuCore::cycles() const { return impl_->r.cycles; }
Cycles EmuCore::idleCycles() const { return impl_->r.idle; }
std::uint64_t EmuCore::exceptionsTaken() const { return impl_->r.exceptions; }
std::optional<std::uint32_t> EmuCore::stackDepth() const { return impl_->stackDepth(); }

std::vector<HandlerFigures> EmuCore::handlerFigures() const {
  std::vector<HandlerFigures> out;
  for (const auto& [exc, runs] : impl_->r.handlers) {
    const RunCounts& n = runs.instructions;
    out.push_back(HandlerFigures{exc, runs.name, n.runs(), n.min(), n.median(), n.max(), n.total()});
  }
  return out;
}

std::optional<std::uint32_t> EmuCore::readWord(std::uint32_t addr) const { return impl_->readWord(addr); }

bool EmuCore::writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  return impl_->writeMemory(addr, bytes);
}

std::uint32_t EmuCore::reg(unsigned n) const {
  if (!impl_->uc || n > 15) {
    return 0;
  }
  constexpr std::array<int, 3> kHigh = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
  return impl_->readReg(n < 13 ? UC_ARM_REG_R0 + static_cast<int>(n) : kHigh[n - 13]);
}

}  // namespace tw::board
