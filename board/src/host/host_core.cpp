#include "tw/board/host_core.h"

#include <dlfcn.h>

#include <cxxabi.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "host_port.h"
#include "tw/board/chip.h"
#include "tw/board/hex.h"
#include "tw/board/time.h"

namespace tw::board {

namespace {

constexpr std::uint32_t kWaitHintAddr = 0xFFFFFFFFU;
// Where start-up puts the RAM vector table on the chip; the host backend maps
// this address to its own table.
constexpr std::uint32_t kRamVectorsAddr = chip::kSramBase;

}  // namespace

std::string HostFirmware::defaultLibraryPath() {
  if (const char* env = std::getenv("TARNWICK_FIRMWARE"); env != nullptr && *env != '\0') {
    return env;
  }
  // Where the program sits does not change while it runs; a sweep asks
  // once per seed.
  static const std::string beside = libraryBesideProgram();
  return beside;
}

std::string HostFirmware::libraryBesideProgram() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto dir = exe.parent_path();
    // Beside the program; where an install puts it, relative to the
    // program's folder; and in a build folder, whose tools/ holds the
    // program and whose root the library.
    for (const auto& place : {dir, dir / TW_INSTALLED_FIRMWARE_DIR, dir.parent_path()}) {
      const auto candidate = place / "libtarnwick_fw.so";
      if (std::filesystem::exists(candidate, ec)) {
        return candidate.lexically_normal().string();
      }
    }
  }
  // Left to the loader's search path.
  return "libtarnwick_fw.so";
}

HostFirmware::HostFirmware(Board& board, const std::string& path)
    : board_(board), lib_(FirmwareLibrary::acquire(path.empty() ? defaultLibraryPath() : path)) {
  port_ = std::make_unique<TwHostPort>();
  *port_ = TwHostPort{this,          &portRead,       &portWrite,      &portDelay,
                      &portWaitHint, &portGetPrimask, &portSetPrimask, &portBreakpoint,
                      &portHang,     kRamVectorsAddr};
  fn<void(const TwHostPort*)>("tw_host_attach")(port_.get());
  dispatch_ = fn<void(std::uint32_t, std::uint32_t)>("tw_host_dispatch");
  useCycleTable(CycleTable::besideLibrary(lib_->path()));
  enterDepth();
}

HostFirmware::~HostFirmware() = default;

void* HostFirmware::symbol(const char* name) const {
  void* p = lib_->find(name);
  if (p == nullptr) {
    throw std::runtime_error(std::string("firmware has no symbol ") + name);
  }
  return p;
}

void HostFirmware::run(Board& /*board*/) {
  attachLocator();
  fn<void()>("tw_host_reset")();
}

void HostFirmware::attachLocator() {
  site_ = nullptr;
  caller_ = nullptr;
  board_.setLocator([this] { return where(); });
  beginSteps();
}

// Every run, and every body a test runs, starts as power-up does.
void HostFirmware::beginSteps() {
  depth_ = 0;
  enterDepth();
  level_->poll = PollState{};
  level_->steps.reset(Step::start(), 0);
}

std::string HostFirmware::where() const {
  if (caller_ != nullptr) {
    Dl_info info{};
    if (dladdr(caller_, &info) != 0 && info.dli_sname != nullptr) {
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> plain(
          abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
      std::string name = status == 0 && plain ? plain.get() : info.dli_sname;
      // The name alone, as the access sites give it.
      if (const auto paren = name.find('('); paren != std::string::npos) {
        name.erase(paren);
      }
      return name;
    }
    return {};
  }
  return site_ != nullptr ? site_ : "";
}

void HostFirmware::startup() { fn<void()>("tw_host_startup")(); }

RunResult HostFirmware::exec(const std::function<void()>& body, Cycles duration) {
  struct BodyCore final : Core {
    HostFirmware& fw;
    const std::function<void()>& body;
    BodyCore(HostFirmware& f, const std::function<void()>& b) : fw(f), body(b) {}
    void run(Board&) override {
      fw.attachLocator();
      body();
    }
    std::string name() const override { return "host"; }
  } core(*this, body);
  return board_.run(core, duration);
}

// ------------------------------------------------------------- time, IRQs

void HostFirmware::spend(Cycles c) { board_.sched().advanceBy(c); }

// What came due on the way to an access runs before it, as on the chip,
// where a request is taken between instructions. Nothing new is takeable
// unless an event fired on the way.
void HostFirmware::spendToAccess(Cycles c) {
  Scheduler& sched = board_.sched();
  const std::uint64_t fired = sched.fired();
  sched.advanceBy(c);
  if (sched.fired() != fired) {
    board_.checkStop();
    deliver();
  }
}

Cycles HostFirmware::shorterStepCost(std::uint64_t known, std::uint64_t plain, bool access) {
  if (table_ != nullptr) {
    ++shortened_;
    if (const auto c = table_->shorter(level_->steps, known, plain)) {
      return *c;
    }
    ++unmeasured_;
  }
  return access ? kHostAccessCycles : 0;
}

void HostFirmware::enterDepth() {
  if (levels_.size() <= depth_) {
    levels_.resize(depth_ + 1);
  }
  level_ = &levels_[depth_];
}

void HostFirmware::deliverPending() {
  Nvic& nvic = board_.nvic();
  while (auto exc = nvic.nextToTake(board_.primask())) {
    nvic.enter(*exc);
    ++depth_;
    ++interrupts_;
    enterDepth();
    poll() = PollState{};
    level_->steps.reset(Step::entry(*exc), depth_);
    spend(kExceptionEntryCycles);
    board_.checkStop();
    dispatch_(*exc, nvic.vtor());
    spend(stepCost(Step::ret()) + kExceptionReturnCycles);
    nvic.exit(*exc);
    --depth_;
    level_ = &levels_[depth_];
    board_.checkStop();
  }
}

// A register that reads the same value again and again cannot change before
// the next scheduled event: move time on to the last pass of the poll before
// it, so that the next pass is the first to sample at or after the event, as
// the image's loop would.
void HostFirmware::skipIdle(PollState& st) {
  Scheduler& sched = board_.sched();
  const Cycles limit = st.start + board_.config().hangAfter;
  const auto next = sched.nextTime();
  if (!next || *next > limit) {
    if (limit > sched.now()) {
      sched.advanceTo(limit);
    }
    board_.checkStop();
    const std::string what = st.addr == kWaitHintAddr
                                 ? "software wait loop with nothing left to change it"
                                 : "polling " + board_.describeAddress(st.addr) + ", which reads " +
                                       hex(st.value) + " with no change";
    board_.halt(HaltKind::Hang, what, st.addr);
    throw RunStopped{};
  }
  Cycles period = kHostAccessCycles;
  if (table_ != nullptr && st.addr != kWaitHintAddr) {
    period = table_->find(level_->steps, Step::read(st.addr, st.width)).value_or(kHostAccessCycles);
  }
  const Cycles now = sched.now();
  if (period == 0 || *next <= now) {
    return;
  }
  // The poll's passes were made at `period` from the last one on: the one
  // before the event is where it has got to. (The steps before the next
  // pass already hold the read, repeated.)
  sched.advanceTo(now + (*next - now - 1) / period * period);
}

// Every read asks: kept inline in the access.
[[gnu::always_inline]] inline void HostFirmware::noteRead(std::uint32_t addr, std::uint32_t value,
                                                          unsigned width, unsigned minStreak) {
  PollState& st = poll();
  if (st.valid && st.addr == addr && st.value == value) {
    ++st.streak;
  } else {
    st = PollState{true, addr, value, width, 1, board_.now()};
  }
  if (st.streak >= minStreak) {
    skipIdle(st);
    board_.checkStop();
    deliver();
  }
}

// ------------------------------------------------------------- the port

std::uint32_t HostFirmware::portRead(void* ctx, std::uint32_t addr, std::uint32_t width, const char* site) {
  auto* self = static_cast<HostFirmware*>(ctx);
  self->site_ = site;
  Board& b = self->board_;
  ++self->accesses_;
  const std::uint64_t plain = Step::plainCode(StepKind::Read, width, addr);
  self->spendToAccess(self->stepCost(plain, plain, true));
  const std::uint32_t v = b.bus().read(addr, width);
  self->level_->steps.push(Step::valueCode(plain, v), plain);
  b.checkStop();
  self->deliver();
  self->noteRead(addr, v, width, 3);
  return v;
}

void HostFirmware::portWrite(void* ctx, std::uint32_t addr, std::uint32_t value, std::uint32_t width,
                             const char* site) {
  auto* self = static_cast<HostFirmware*>(ctx);
  self->site_ = site;
  Board& b = self->board_;
  ++self->accesses_;
  const std::uint64_t plain = Step::plainCode(StepKind::Write, width, addr);
  const std::uint64_t code = Step::valueCode(plain, value);
  self->spendToAccess(self->stepCost(code, plain, true));
  b.bus().write(addr, value, width);
  self->level_->steps.push(code, plain);
  self->poll().valid = false;
  b.checkStop();
  self->deliver();
}

void HostFirmware::portDelay(void* ctx, std::uint32_t cycles) {
  auto* self = static_cast<HostFirmware*>(ctx);
  Board& b = self->board_;
  Scheduler& sched = b.sched();
  const Step step = Step::delay(static_cast<std::uint32_t>(cycles / kDelayPassCycles));
  self->spend(self->stepCost(step));
  b.checkStop();
  self->deliver();
  self->level_->steps.push(step);
  self->poll().valid = false;
  // Handlers that run meanwhile lengthen the wait: only the foreground's
  // own time counts against it.
  Cycles remaining = cycles;
  while (remaining > 0) {
    b.checkStop();
    const Cycles before = sched.now();
    sched.stepTo(before + remaining);
    remaining -= sched.now() - before;
    b.checkStop();
    self->deliver();
  }
}

void HostFirmware::portWaitHint(void* ctx, const char* site) {
  auto* self = static_cast<HostFirmware*>(ctx);
  self->site_ = site;
  self->spend(kHostAccessCycles);
  self->board_.checkStop();
  self->deliver();
  self->noteRead(kWaitHintAddr, 0, 0, 2);
}

std::uint32_t HostFirmware::portGetPrimask(void* ctx) {
  return static_cast<HostFirmware*>(ctx)->board_.primask() ? 1U : 0U;
}

void HostFirmware::portSetPrimask(void* ctx, std::uint32_t value) {
  auto* self = static_cast<HostFirmware*>(ctx);
  self->board_.setPrimask((value & 1U) != 0);
  self->board_.checkStop();
  // Unmasking takes effect at once, as after cpsie.
  self->deliver();
}

void HostFirmware::portBreakpoint(void* ctx, std::uint32_t immediate, std::uint32_t reason,
                                  const void* caller) {
  auto* self = static_cast<HostFirmware*>(ctx);
  Board& b = self->board_;
  self->caller_ = caller;
  const bool resume = b.config().resumeBreakpoints;
  b.halt(HaltKind::Breakpoint,
         "breakpoint #" + std::to_string(immediate) + " (CyHalt reason " + std::to_string(reason) + ")",
         reason, !resume);
  self->caller_ = nullptr;
  if (!resume) {
    throw RunStopped{};
  }
}

void HostFirmware::portHang(void* ctx, const char* where, std::uint32_t code) {
  auto* self = static_cast<HostFirmware*>(ctx);
  // The loop is the backend's own; what was accessed last says nothing.
  self->site_ = nullptr;
  self->board_.halt(HaltKind::Hang, std::string("endless loop: ") + where, code);
  throw RunStopped{};
}

}  // namespace tw::board
