// Runs the host build of the firmware (a shared library) on the board. Each
// HostFirmware has a copy of the library to itself with all static storage
// as loading leaves it, so every run starts from power-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/cycle_table.h"
#include "tw/board/firmware_library.h"
#include "tw/board/time.h"

struct TwHostPort;

namespace tw::board {

// What the host build charges for the firmware's own code: with the cycle
// table of the library (cycle_table.h), what the image takes from one step
// of the firmware to the next; for a step no context of the table knows,
// and without a table, this much per bus access (for the access and the few
// instructions around it) and nothing before a delay or a return.
inline constexpr Cycles kHostAccessCycles = 4;

class HostFirmware final : public Core {
 public:
  // Loads the firmware library at `path` (empty: $TARNWICK_FIRMWARE, or
  // the library found from the running program's folder: beside it, where
  // an install puts it, or in the build folder above tools/) and the cycle
  // table beside it, if there is one.
  explicit HostFirmware(Board& board, const std::string& path = {});
  ~HostFirmware() override;
  HostFirmware(const HostFirmware&) = delete;
  HostFirmware& operator=(const HostFirmware&) = delete;

  // Power-up, start-up, main.
  void run(Board& board) override;
  std::string name() const override { return "host"; }

  // Runs `body` on the board as the firmware's foreground for at most
  // `duration`: tests call firmware functions from it.
  RunResult exec(const std::function<void()>& body, Cycles duration);
  // Start-up as the reset path runs it, without entering main.
  void startup();

  // A firmware symbol by name (functions are extern "C").
  void* symbol(const char* name) const;
  template <class F>
  F* fn(const char* name) const {
    return reinterpret_cast<F*>(symbol(name));
  }
  template <class T>
  T& var(const char* name) const {
    return *static_cast<T*>(symbol(name));
  }

  std::uint64_t accesses() const { return accesses_; }
  std::uint64_t interrupts() const { return interrupts_; }

  // The cycle table in use (null: kHostAccessCycles per access); another,
  // or none, for the runs after this call.
  const CycleTable* cycleTable() const { return table_; }
  void useCycleTable(std::shared_ptr<const CycleTable> table) {
    cycles_ = std::move(table);
    table_ = cycles_.get();
  }
  // Steps whose longest context the table did not know (the image never
  // made them after the same steps), and of those the ones it knew no
  // context of at all, charged as without a table.
  std::uint64_t shortenedSteps() const { return shortened_; }
  std::uint64_t unmeasuredSteps() const { return unmeasured_; }
  static std::string defaultLibraryPath();

 private:
  static std::string libraryBesideProgram();
  struct PollState {
    bool valid = false;
    std::uint32_t addr = 0;
    std::uint32_t value = 0;
    unsigned width = 0;
    unsigned streak = 0;
    Cycles start = 0;
  };
  // One per level of nesting: the foreground's and each handler's.
  struct Level {
    PollState poll;
    StepHistory steps;
  };

  static std::uint32_t portRead(void* ctx, std::uint32_t addr, std::uint32_t width, const char* site);
  static void portWrite(void* ctx, std::uint32_t addr, std::uint32_t value, std::uint32_t width,
                        const char* site);
  static void portDelay(void* ctx, std::uint32_t cycles);
  static void portWaitHint(void* ctx, const char* site);
  static std::uint32_t portGetPrimask(void* ctx);
  static void portSetPrimask(void* ctx, std::uint32_t value);
  static void portBreakpoint(void* ctx, std::uint32_t immediate, std::uint32_t reason, const void* caller);
  static void portHang(void* ctx, const char* where, std::uint32_t code);

  void spend(Cycles c);
  void spendToAccess(Cycles c);
  // What the firmware's code takes to reach the step with these codes (as
  // known before it is made, and plain) at the current level: asked at
  // every access, so the common case stays inline.
  Cycles stepCost(std::uint64_t known, std::uint64_t plain, bool access) {
    if (table_ != nullptr) {
      const Cycles c = table_->longest(level_->steps, known, kUnknown);
      if (c != kUnknown) {
        return c;
      }
    }
    return shorterStepCost(known, plain, access);
  }
  Cycles stepCost(const Step& next) { return stepCost(next.known(), next.plain(), next.access()); }
  static constexpr Cycles kUnknown = ~Cycles{0};
  Cycles shorterStepCost(std::uint64_t known, std::uint64_t plain, bool access);
  void beginSteps();
  // Takes every exception that may pre-empt now: the check at every access
  // is inline, the taking is not.
  void deliver() {
    if (board_.nvic().mayTake(board_.primask())) {
      deliverPending();
    }
  }
  void deliverPending();
  // The record of the current depth; there is one for every depth entered.
  PollState& poll() { return level_->poll; }
  // Adds the record of the current depth if it is new and makes it the
  // current one.
  void enterDepth();
  void noteRead(std::uint32_t addr, std::uint32_t value, unsigned width, unsigned minStreak);
  void skipIdle(PollState& st);
  // The firmware function the CPU is in, for halt messages.
  std::string where() const;
  void attachLocator();

  Board& board_;
  FirmwareLibrary::Lease lib_;
  std::unique_ptr<TwHostPort> port_;
  void (*dispatch_)(std::uint32_t, std::uint32_t) = nullptr;
  // The level is the interrupt controller's depth, counted here as this
  // core enters and leaves handlers, since every access asks.
  std::vector<Level> levels_;
  Level* level_ = nullptr;  // the current depth's
  std::shared_ptr<const CycleTable> cycles_;
  const CycleTable* table_ = nullptr;  // cycles_, asked at every access
  const char* site_ = nullptr;         // function of the last bus access or wait
  const void* caller_ = nullptr;       // return address of a breakpoint's caller
  unsigned depth_ = 0;
  std::uint64_t accesses_ = 0;
  std::uint64_t interrupts_ = 0;
  std::uint64_t shortened_ = 0;
  std::uint64_t unmeasured_ = 0;
};

}  // namespace tw::board
