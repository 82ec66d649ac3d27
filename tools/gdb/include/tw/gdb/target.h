// What the gdb server needs of the core it debugs: registers, memory,
// breakpoints and watchpoints, running and stepping.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw::gdb {

// Signal numbers as the remote protocol carries them (gdb's own numbering).
inline constexpr int kSigInt = 2;
inline constexpr int kSigIll = 4;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigBus = 10;
inline constexpr int kSigSegv = 11;

// Register numbers of the target description: r0 to r12, sp, lr, pc and
// xpsr (the m-profile feature), then the system registers.
inline constexpr unsigned kRegSp = 13;
inline constexpr unsigned kRegLr = 14;
inline constexpr unsigned kRegPc = 15;
inline constexpr unsigned kRegXpsr = 16;
inline constexpr unsigned kRegMsp = 17;
inline constexpr unsigned kRegPsp = 18;
inline constexpr unsigned kRegPrimask = 19;
inline constexpr unsigned kRegBasepri = 20;
inline constexpr unsigned kRegFaultmask = 21;
inline constexpr unsigned kRegControl = 22;
inline constexpr unsigned kRegisterCount = 23;

// The `Z`/`z` packet types.
enum class BreakType : std::uint8_t { Software = 0, Hardware = 1, Write = 2, Read = 3, Access = 4 };

// Why the core stopped.
struct Stop {
  enum class Reason : std::uint8_t {
    Signal,      // `signal`: Ctrl-C, or a halt of the run (with `note`)
    Breakpoint,  // a Z0 or Z1 breakpoint, or the end of a step
    Watchpoint,  // `watchType` at `watchAddr`
    Exited,      // the run is over; `exitCode`
  };
  Reason reason = Reason::Signal;
  int signal = kSigTrap;
  bool hardware = false;  // which kind of breakpoint hit
  bool step = false;      // a step ended; no breakpoint involved
  BreakType watchType = BreakType::Write;
  std::uint32_t watchAddr = 0;
  int exitCode = 0;
  bool historyBegin = false;  // going backwards, the recorded history's start was reached
  std::string note;           // shown on the debugger's console, e.g. what halted the run
};

class Target {
 public:
  virtual ~Target() = default;
  virtual std::uint32_t readRegister(unsigned n) = 0;
  virtual bool writeRegister(unsigned n, std::uint32_t value) = 0;
  // Reads leave the board as it was: a status register read here clears
  // nothing, a FIFO read takes nothing out.
  virtual bool readMemory(std::uint32_t addr, std::span<std::uint8_t> out) = 0;
  virtual bool writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) = 0;
  virtual bool insertBreak(BreakType type, std::uint32_t addr, std::uint32_t length) = 0;
  virtual bool removeBreak(BreakType type, std::uint32_t addr, std::uint32_t length) = 0;
  // Runs (or steps one instruction) until something stops the core; gives
  // up at the next instruction boundary once `interrupt` reads true.
  virtual Stop resume(bool step, const std::atomic<bool>& interrupt) = 0;
  // Runs backwards (`bs`, `bc`) to the instruction before, or to the last
  // breakpoint or watchpoint hit before; where the history starts first,
  // stops there. Only where canReverse says so.
  virtual bool canReverse() const { return false; }
  virtual Stop reverse(bool /*step*/) { return Stop{}; }
  // A `monitor` command's output; throws std::invalid_argument for an
  // unknown command.
  virtual std::string monitor(std::string_view command) = 0;
  // The memory map as gdb's memory-map XML.
  virtual std::string memoryMap() const = 0;
};

}  // namespace tw::gdb
