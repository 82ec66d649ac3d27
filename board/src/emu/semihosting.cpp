// Semihosting for test images: a `bkpt 0xAB` with an operation in r0 and
// its argument (or the address of its parameter block) in r1, carried out
// on the host. The console is the board's; the exit calls end the run with
// the program's status. Only what a test image needs to report is offered:
// output to the console and the exit; anything else is refused by name, as
// a breakpoint halt, rather than answered with a made-up value.
#include <array>
#include <cstdio>

#include "impl.h"

namespace tw::board {

using namespace emu;

namespace {

constexpr std::uint32_t kSysOpen = 0x01;
constexpr std::uint32_t kSysClose = 0x02;
constexpr std::uint32_t kSysWriteC = 0x03;
constexpr std::uint32_t kSysWrite0 = 0x04;
constexpr std::uint32_t kSysWrite = 0x05;
constexpr std::uint32_t kSysIsTty = 0x09;
constexpr std::uint32_t kSysErrno = 0x13;
constexpr std::uint32_t kSysExit = 0x18;
constexpr std::uint32_t kSysExitExtended = 0x20;

// The reason code of a program that ended normally.
constexpr std::uint32_t kApplicationExit = 0x20026;

// The console, as SYS_OPEN of ":tt" hands it out: 1 opened to read or
// write (standard input and output), 2 to append (standard error).
constexpr std::uint32_t kConsole = 1;
constexpr std::uint32_t kConsoleErr = 2;
constexpr std::uint32_t kModeAppend = 8;  // "a" and its variants
constexpr std::uint32_t kModeLast = 11;

constexpr std::uint32_t kFailed = 0xFFFFFFFFU;  // -1
constexpr std::uint32_t kErrNoEnt = 2;
constexpr std::uint32_t kErrBadF = 9;
constexpr std::uint32_t kErrInval = 22;

// A string or buffer longer than this is taken for a pointer gone wrong.
constexpr std::uint32_t kMaxText = chip::kSramSize;

const char* operationName(std::uint32_t op) {
  switch (op) {
    case 0x06:
      return "SYS_READ";
    case 0x07:
      return "SYS_READC";
    case 0x08:
      return "SYS_ISERROR";
    case 0x0A:
      return "SYS_SEEK";
    case 0x0C:
      return "SYS_FLEN";
    case 0x0E:
      return "SYS_REMOVE";
    case 0x0F:
      return "SYS_RENAME";
    case 0x10:
      return "SYS_CLOCK";
    case 0x11:
      return "SYS_TIME";
    case 0x12:
      return "SYS_SYSTEM";
    case 0x15:
      return "SYS_GET_CMDLINE";
    case 0x16:
      return "SYS_HEAPINFO";
    case 0x30:
      return "SYS_ELAPSED";
    case 0x31:
      return "SYS_TICKFREQ";
    default:
      return nullptr;
  }
}

std::string hexOp(std::uint32_t op) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", op);
  return buf;
}

}  // namespace

std::optional<std::string> EmuCore::Impl::semihost() {
  const std::uint32_t op = readReg(UC_ARM_REG_R0);
  const std::uint32_t arg = readReg(UC_ARM_REG_R1);
  // Flash and SRAM only: a call's memory is the program's.
  const auto read = [this](std::uint32_t addr, std::uint32_t size, void* out) {
    return (inRange(addr, size, chip::kFlashBase, chip::kFlashSize) ||
            inRange(addr, size, chip::kSramBase, chip::kSramSize)) &&
           uc_mem_read(uc.get(), addr, out, size) == UC_ERR_OK;
  };
  const auto block = [&](unsigned words) -> std::optional<std::array<std::uint32_t, 3>> {
    std::array<std::uint32_t, 3> w{};
    if (!read(arg, 4U * words, w.data())) {
      return std::nullopt;
    }
    return w;
  };
  const auto unreadable = [](std::string_view name, std::string_view what, std::uint32_t addr) {
    return "semihosting " + std::string(name) + ": " + std::string(what) + " at " + hex(addr) +
           " is not in flash or SRAM";
  };
  std::uint32_t result = 0;
  bool answers = true;
  switch (op) {
    case kSysWriteC: {
      char c = 0;
      if (!read(arg, 1, &c)) {
        return unreadable("SYS_WRITEC", "the character", arg);
      }
      board().consoleWrite(std::string_view(&c, 1));
      answers = false;  // r0 is left as it was
      break;
    }
    case kSysWrite0: {
      std::string text;
      for (std::uint32_t at = arg;; ++at) {
        char c = 0;
        if (at - arg >= kMaxText || !read(at, 1, &c)) {
          return unreadable("SYS_WRITE0", "the string", arg) + " or has no end within " +
                 std::to_string(kMaxText) + " bytes";
        }
        if (c == '\0') {
          break;
        }
        text += c;
      }
      board().consoleWrite(text);
      answers = false;
      break;
    }
    case kSysWrite: {
      const auto w = block(3);
      if (!w) {
        return unreadable("SYS_WRITE", "the parameter block", arg);
      }
      const auto [handle, data, length] = *w;
      if (handle != kConsole && handle != kConsoleErr) {
        r.semihostErrno = kErrBadF;
        result = length;  // nothing written
        break;
      }
      std::string text(std::min(length, kMaxText), '\0');
      if (length > kMaxText || !read(data, length, text.data())) {
        return unreadable("SYS_WRITE", "the buffer of " + std::to_string(length) + " bytes", data);
      }
      board().consoleWrite(text);
      result = 0;
      break;
    }
    case kSysOpen: {
      const auto w = block(3);
      if (!w) {
        return unreadable("SYS_OPEN", "the parameter block", arg);
      }
      const auto [name, mode, length] = *w;
      std::array<char, 3> tt{};
      if (mode > kModeLast) {
        r.semihostErrno = kErrInval;
        result = kFailed;
      } else if (length == tt.size() && read(name, 3, tt.data()) && std::string_view(tt.data(), 3) == ":tt") {
        result = mode >= kModeAppend ? kConsoleErr : kConsole;
      } else {
        // The board has no files; a test image reports through the console.
        r.semihostErrno = kErrNoEnt;
        result = kFailed;
      }
      break;
    }
    case kSysClose:
    case kSysIsTty: {
      const auto w = block(1);
      if (!w) {
        return unreadable(op == kSysClose ? "SYS_CLOSE" : "SYS_ISTTY", "the parameter block", arg);
      }
      const bool console = (*w)[0] == kConsole || (*w)[0] == kConsoleErr;
      if (!console) {
        r.semihostErrno = kErrBadF;
      }
      result = op == kSysClose ? (console ? 0U : kFailed) : (console ? 1U : 0U);
      break;
    }
    case kSysErrno:
      result = r.semihostErrno;
      break;
    case kSysExit:
      // A 32-bit caller passes the reason alone: a normal end is status 0.
      board().exitRun(arg == kApplicationExit ? 0 : 1);
      stopEngine();
      answers = false;
      break;
    case kSysExitExtended: {
      const auto w = block(2);
      if (!w) {
        return unreadable("SYS_EXIT_EXTENDED", "the parameter block", arg);
      }
      board().exitRun((*w)[0] == kApplicationExit ? static_cast<std::int32_t>((*w)[1]) : 1);
      stopEngine();
      answers = false;
      break;
    }
    default: {
      const char* name = operationName(op);
      return "semihosting call " + hexOp(op) + (name != nullptr ? std::string(" (") + name + ")" : "") +
             " is not offered: the board offers SYS_OPEN of \":tt\", SYS_CLOSE, SYS_WRITEC, SYS_WRITE0, "
             "SYS_WRITE, SYS_ISTTY, SYS_ERRNO, SYS_EXIT and SYS_EXIT_EXTENDED";
    }
  }
  if (answers) {
    writeReg(UC_ARM_REG_R0, result);
    // Not the program's own change: a poll that compared registers looks again.
    r.written = kWritesAll;
    ++r.outside;
  }
  return std::nullopt;
}

}  // namespace tw::board
