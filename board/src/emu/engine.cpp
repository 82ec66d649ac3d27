// Set-up and the run loop of the emulated CPU: the engine, its memory map and
// hooks, power-up from the vector table, and what the emulator hands back when
// it stops. Also EmuCore's own methods.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "impl.h"
#include "tw/board/image_file.h"

namespace tw::board {

using namespace emu;

namespace emu {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("emulated CPU: ") + what + ": " + uc_strerror(err));
  }
}

namespace {

// The translator asks for huge pages for its code buffer, and the first code
// it writes then costs the clearing of a whole 2 MB page; an image this small
// needs a few pages of code. While an engine is set up the process takes no
// huge pages; once the buffer's first page is mapped it takes small pages
// after it too. Engines may be set up on several threads at once.
class NoHugePages {
 public:
  NoHugePages() {
    const std::lock_guard<std::mutex> lock(mutex());
    if (users()++ == 0) {
      before() = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
      if (before() == 0) {
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
      }
    }
  }
  ~NoHugePages() {
    const std::lock_guard<std::mutex> lock(mutex());
    if (--users() == 0 && before() == 0) {
      prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
  }
  NoHugePages(const NoHugePages&) = delete;
  NoHugePages& operator=(const NoHugePages&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& users() {
    static int n = 0;
    return n;
  }
  static int& before() {
    static int v = 0;
    return v;
  }
};

}  // namespace

}  // namespace emu

EmuCore::Impl::Impl(ElfImage elf, EmuOptions o) : image(std::move(elf)), options(std::move(o)) {
  for (const std::string& name : options.symbols.staticEnd) {
    if (const ElfSymbol* s = image.symbol(name)) {
      bssEnd = s->value;
      break;
    }
  }
  if (const ElfSymbol* s = namedSymbol(options.symbols.startupErrorCode)) {
    startupErrorCode = s->value;
  }
  // What the engine's flash is filled with; a later segment wins where two
  // overlap.
  for (const auto& seg : image.segments) {
    if (!seg.data.empty() && inFlash(seg.paddr)) {
      const std::size_t at = seg.paddr - chip::kFlashBase;
      flashBytes.resize(std::max(flashBytes.size(), at + seg.data.size()));
      std::copy(seg.data.begin(), seg.data.end(), flashBytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

// Engines whose cores are gone, set up and with the image's blocks still
// translated: flash never changes, so the next core that runs the same image
// takes one, sets its registers back to power-up and loads SRAM afresh.
// Shared by the cores of all threads.
class EmuCore::Impl::KeptEngines {
 public:
  struct Kept {
    std::unique_ptr<Hooks> hooks;  // first, so that the engine goes before it
    Engine uc;
    Context powerUp;
    std::vector<std::uint8_t> flash;  // what its flash holds (flashBytes)
  };

  // Never destroyed: a core that outlives the others may still hand its
  // engine back at exit.
  static KeptEngines& instance() {
    static auto* kept = new KeptEngines;
    return *kept;
  }

  std::optional<Kept> take(const std::vector<std::uint8_t>& flash) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->flash == flash) {
        Kept k = std::move(*it);
        kept_.erase(it);
        return k;
      }
    }
    return std::nullopt;
  }

  void put(Kept k) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMax) {
      kept_.erase(kept_.begin());  // the oldest
    }
    kept_.push_back(std::move(k));
  }

 private:
  // As many as cores that usually run at once.
  static constexpr std::size_t kMax = 8;
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

EmuCore::Impl::~Impl() { releaseEngine(); }

void EmuCore::Impl::releaseEngine() {
  if (uc && keepEngine && powerUp) {
    hooks->self = nullptr;
    for (MmioWindow& w : hooks->windows) {
      w.self = nullptr;
    }
    KeptEngines::instance().put(
        KeptEngines::Kept{std::move(hooks), std::move(uc), std::move(powerUp), flashBytes});
  }
  powerUp.reset();
  uc.reset();
  hooks.reset();
  keepEngine = false;
}

// A new engine with the memory map, the hooks and the image's flash.
void EmuCore::Impl::openEngine() {
  uc_engine* raw = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw), "open");
  uc.reset(raw);
  hooks = std::make_unique<Hooks>();
  // Before any mapping: the model fixes the core's features.
  check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M3), "select the Cortex-M3");
  hooks->flash = zeroPages(chip::kFlashSize);
  std::copy(flashBytes.begin(), flashBytes.end(), hooks->flash.get());
  {
    // The first mapping sets the translator up.
    const NoHugePages small;
    check(uc_mem_map_ptr(raw, chip::kFlashBase, chip::kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                         hooks->flash.get()),
          "map flash");
  }
  // Every store to SRAM asks the translator whether it overwrites translated
  // code. The translator numbers its memory in the order it was mapped and
  // keeps what it knows of code in tables of 1 MB of that numbering: with
  // SRAM numbered past the first megabyte, away from flash, the table for
  // its pages is never made and the question costs less. A spacer takes
  // the numbers in between. It stays mapped, inaccessible, and its faults
  // read as those of unmapped memory: unmapping it flushed the translator's
  // TLB page by page, some 2 M instructions, a tenth of a short run.
  check(uc_mem_map(raw, kSpacerBase, kSpacerSize, UC_PROT_NONE), "map a spacer");
  hooks->sram = zeroPages(chip::kSramSize);
  check(uc_mem_map_ptr(raw, chip::kSramBase, chip::kSramSize, UC_PROT_ALL, hooks->sram.get()), "map SRAM");
  hooks->windows[0] = MmioWindow{nullptr, chip::kPeriphBase};
  hooks->windows[1] = MmioWindow{nullptr, chip::kScsBase};
  check(uc_mmio_map(raw, chip::kPeriphBase, chip::kPeriphSize, &mmioRead, &hooks->windows[0], &mmioWrite,
                    &hooks->windows[0]),
        "map the peripheral window");
  check(uc_mmio_map(raw, chip::kScsBase, chip::kScsSize, &mmioRead, &hooks->windows[1], &mmioWrite,
                    &hooks->windows[1]),
        "map the system control space");
  hooks->loopPage = zeroPages(kLoopPageSize);
  const std::vector<std::uint16_t> traps(kLoopPageSize / 2, kBkpt);
  std::memcpy(hooks->loopPage.get(), traps.data(), kLoopPageSize);
  check(uc_mem_map_ptr(raw, kLoopPageBase, kLoopPageSize, UC_PROT_EXEC, hooks->loopPage.get()),
        "map the loop page");
  uc_hook hook = 0;
  // Everything executable but the loop page.
  check(uc_hook_add(raw, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), hooks.get(), 0,
                    std::uint64_t{kLoopPageBase} - 1U),
        "hook blocks");
  check(uc_hook_add(raw, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), hooks.get(), 1, 0),
        "hook exceptions");
  check(uc_hook_add(raw, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&onInvalidMemory), hooks.get(),
                    1, 0),
        "hook invalid accesses");
  uc_context* ctx = nullptr;
  check(uc_context_alloc(raw, &ctx), "allocate a register context");
  powerUp.reset(ctx);
  check(uc_context_save(raw, ctx), "save the power-up registers");
}

void EmuCore::Impl::start(Board& b) {
  r = Run{};
  r.board = &b;
  r.pauseAt = firstPauseAt;
  firstPauseAt = kNever;
  pausePending.reset();
  b.setLocator([this] { return where(); });
  hot = true;
  pendingCycles = 0;
  pendingInstructions = 0;
  budget = 0;
  loop = LoopRun{};
  loopSlots.clear();
  releaseEngine();
  std::optional<KeptEngines::Kept> reused;
  if (!debugging) {
    reused = KeptEngines::instance().take(flashBytes);
  }
  if (reused) {
    uc = std::move(reused->uc);
    hooks = std::move(reused->hooks);
    powerUp = std::move(reused->powerUp);
    check(uc_context_restore(uc.get(), powerUp.get()), "restore the power-up registers");
  } else {
    openEngine();
  }
  // A debugger's hooks stay with the engine.
  keepEngine = !debugging;
  hooks->self = this;
  for (MmioWindow& w : hooks->windows) {
    w.self = this;
  }
  uc_engine* raw = uc.get();
  const std::vector<std::uint32_t> paint(chip::kSramSize / 4, kPaint);
  check(uc_mem_write(raw, chip::kSramBase, paint.data(), chip::kSramSize), "paint SRAM");
  for (const auto& seg : image.segments) {
    if (!seg.data.empty() && !inFlash(seg.paddr)) {
      check(uc_mem_write(raw, seg.paddr, seg.data.data(), seg.data.size()), "load a segment");
    }
  }
  if (hooks->loopCopies) {
    // Changing the page's protection costs the engine a new memory map, so
    // only a page the last run wrote is filled again.
    const std::vector<std::uint16_t> traps(kLoopPageSize / 2, kBkpt);
    check(uc_mem_protect(raw, kLoopPageBase, kLoopPageSize, UC_PROT_ALL), "open the loop page");
    check(uc_mem_write(raw, kLoopPageBase, traps.data(), kLoopPageSize), "fill the loop page");
    check(uc_mem_protect(raw, kLoopPageBase, kLoopPageSize, UC_PROT_EXEC), "protect the loop page");
    hooks->loopCopies = false;
  }
  if (debugging) {
    const Debug kept = dbg;
    dbg = Debug{};
    dbg.debugger = kept.debugger;
    dbg.interrupt = kept.interrupt;
    dbg.breaks = kept.breaks;
    dbg.watches = kept.watches;
    installDebugHooks();
  }
  installPauseHooks();
  b.setPrimask(false);
}

// ------------------------------------------------------------- registers

std::optional<std::uint32_t> EmuCore::Impl::readCodeWord(std::uint32_t addr) const {
  if (!uc || !inRange(addr, 4, chip::kFlashBase, chip::kFlashSize)) {
    return readWord(addr);
  }
  std::uint32_t v = 0;
  std::memcpy(&v, hooks->flash.get() + (addr - chip::kFlashBase), sizeof v);
  return v;
}

std::optional<std::uint32_t> EmuCore::Impl::readWord(std::uint32_t addr) const {
  std::uint32_t v = 0;
  if (uc && inRange(addr, sizeof v, chip::kSramBase, chip::kSramSize)) {
    // SRAM is the board's own memory: reading it needs no search of the
    // emulator's mappings (the RAM vector table is read at every exception).
    readFrame(addr, &v, sizeof v);
    return v;
  }
  if (!uc || uc_mem_read(uc.get(), addr, &v, sizeof v) != UC_ERR_OK) {
    return std::nullopt;
  }
  return v;
}

bool EmuCore::Impl::writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  if (!uc || !inRange(addr, bytes.size(), chip::kSramBase, chip::kSramSize)) {
    return false;
  }
  // Not the program's own store: what a poll saw may have changed.
  r.written = kWritesAll;
  ++r.outside;
  return uc_mem_write(uc.get(), addr, bytes.data(), bytes.size()) == UC_ERR_OK;
}

bool EmuCore::Impl::writeFrame(std::uint32_t addr, const void* bytes, std::size_t size) {
  if (r.sramCode || debugging || !inRange(addr, size, chip::kSramBase, chip::kSramSize)) {
    return uc_mem_write(uc.get(), addr, bytes, size) == UC_ERR_OK;
  }
  std::memcpy(hooks->sram.get() + (addr - chip::kSramBase), bytes, size);
  return true;
}

bool EmuCore::Impl::readFrame(std::uint32_t addr, void* out, std::size_t size) const {
  if (!inRange(addr, size, chip::kSramBase, chip::kSramSize)) {
    return uc_mem_read(uc.get(), addr, out, size) == UC_ERR_OK;
  }
  std::memcpy(out, hooks->sram.get() + (addr - chip::kSramBase), size);
  return true;
}

void EmuCore::Impl::stopEngine() {
  r.stop = true;
  hot = true;
  uc_emu_stop(uc.get());
}

std::string EmuCore::Impl::where() {
  if (!uc) {
    return {};
  }
  const std::uint32_t pc = hookPc != kNoBlock ? hookPc : readReg(UC_ARM_REG_PC) & ~1U;
  if (!sourceMap && !elfPath.empty()) {
    sourceMap = std::make_unique<SourceMap>(elfPath);
  }
  if (!sourceMap) {
    return symbolName(pc);
  }
  std::array<std::uint32_t, 16> regs{};
  constexpr std::array<int, 3> kHigh = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
  for (unsigned n = 0; n < regs.size(); ++n) {
    regs[n] = readReg(n < 13 ? UC_ARM_REG_R0 + static_cast<int>(n) : kHigh[n - 13]);
  }
  regs[15] = pc;
  return sourceMap->describe(pc, regs, [this](std::uint32_t addr) { return readWord(addr); });
}

const std::string& EmuCore::Impl::symbolName(std::uint32_t addr) {
  auto it = symbolNames.find(addr & ~1U);
  if (it == symbolNames.end()) {
    const ElfSymbol* s = image.symbolAt(addr);
    it = symbolNames.emplace(addr & ~1U, s != nullptr ? s->name : hex(addr & ~1U)).first;
  }
  return it->second;
}

// --------------------------------------------------------------- the run

void EmuCore::Impl::runLoop() {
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
  if (debugging) {
    // The debugger sees the core as reset leaves it, and may change that.
    writeReg(UC_ARM_REG_PC, pc | (thumb ? 1U : 0U));
    if (!pause(debugStop(DebugStop::Kind::PowerUp))) {
      return;
    }
    pc = readReg(UC_ARM_REG_PC) & ~1U;
    r.prevEnd = pc;
  }
  runFrom(pc, thumb);
}

void EmuCore::Impl::resumeLoop() {
  runFrom(readReg(UC_ARM_REG_PC) & ~1U, (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0);
}

void EmuCore::Impl::runFrom(std::uint32_t pc, bool thumb) {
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
    if (pausePending) {
      takePause();
      if (r.stop || board().stopRequested()) {
        break;
      }
      pc = readReg(UC_ARM_REG_PC) & ~1U;
      thumb = (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0;
      continue;
    }
    if (dbg.pending) {
      const DebugStop stop = std::move(*dbg.pending);
      dbg.pending.reset();
      if (stop.kind == DebugStop::Kind::Watch) {
        undoInstruction();
      }
      if (!pause(stop)) {
        break;
      }
      pc = readReg(UC_ARM_REG_PC) & ~1U;
      if (dbg.bkptAt == pc) {
        setPc(pc + 2U);  // resumed, the bkpt returns
      }
      dbg.bkptAt.reset();
      pc = readReg(UC_ARM_REG_PC) & ~1U;
      thumb = (readReg(UC_ARM_REG_XPSR) & kEpsrT) != 0;
      continue;
    }
    pc = readReg(UC_ARM_REG_PC) & ~1U;
    std::optional<Fault> fault = std::move(r.pendingFault);
    r.pendingFault.reset();
    if (fault && fault->addr >= kExcReturnFloor && !r.frames.empty() && err == UC_ERR_FETCH_UNMAPPED) {
      exceptionReturn(fault->addr);
    } else {
      if (!fault) {
        fault = stopFault(err, pc);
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
  if (debugging) {
    // A halt that ends the run: the debugger sees where, then the run ends.
    pauseAfterHalt(dbg.faultKind, true);
  }
}

// ------------------------------------------------------------- EmuCore

namespace {

// Reading and parsing the image file cost more than a short run, and a sweep
// or a bench makes a core per run of the same file: the image last read is
// kept, and used while the file is the same one, unchanged.
ElfImage loadImage(const std::string& path) {
  struct Kept {
    std::string path;
    struct stat st {};
    ElfImage image;
  };
  static std::mutex mutex;
  static std::optional<Kept> kept;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ElfImage::load(path);  // which says what is wrong
  }
  const auto same = [&st](const struct stat& k) {
    return k.st_dev == st.st_dev && k.st_ino == st.st_ino && k.st_size == st.st_size &&
           k.st_mtim.tv_sec == st.st_mtim.tv_sec && k.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
           k.st_ctim.tv_sec == st.st_ctim.tv_sec && k.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
  };
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (kept && kept->path == path && same(kept->st)) {
      return kept->image;
    }
  }
  ElfImage image = ElfImage::load(path);
  const std::lock_guard<std::mutex> lock(mutex);
  kept = Kept{path, st, image};
  return image;
}

}  // namespace

EmuCore::EmuCore(const std::string& elfPath, EmuOptions options) {
  ElfImage image = loadImage(elfPath);
  checkImageFits(image, elfPath);
  impl_ = std::make_unique<Impl>(std::move(image), std::move(options));
  impl_->elfPath = elfPath;
}

EmuCore::EmuCore(ElfImage image, const std::string& name, EmuOptions options) {
  checkImageFits(image, name);
  impl_ = std::make_unique<Impl>(std::move(image), std::move(options));
}

EmuCore::EmuCore(const ImageFile& image, EmuOptions options)
    : impl_(std::make_unique<Impl>(image.elf, std::move(options))) {
  impl_->elfPath = image.path;
}

EmuCore::~EmuCore() = default;

void EmuCore::run(Board& board) {
  impl_->start(board);
  impl_->startCoverage();
  try {
    impl_->runLoop();
  } catch (...) {
    impl_->finishCoverage();
    throw;
  }
  impl_->finishCoverage();
}

void EmuCore::resume(Board& board) {
  if (impl_->r.board != &board || !impl_->uc) {
    throw std::logic_error("emulated CPU: a run goes on on the board it started on");
  }
  impl_->resumeLoop();
}

const ElfImage& EmuCore::image() const { return impl_->image; }
const EmuOptions& EmuCore::options() const { return impl_->options; }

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
