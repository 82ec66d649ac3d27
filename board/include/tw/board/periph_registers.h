// Device models declared as data: each register once, with its name,
// address, width, access and what a read and a write of it do. A model
// answers the windows it owns; an access inside one that no register takes
// (an address no register names, or a register that does not take that
// direction) is a stray access, reported with the model's name and never
// silently ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/board/bus.h"
#include "tw/board/chip.h"
#include "tw/board/events.h"

namespace tw::board {

enum class Access : std::uint8_t {
  ReadWrite,
  ReadOnly,
  WriteOnly,
  ReadToClear,      // a read returns the bits and clears them; writes are refused
  WriteOneToSet,    // reads the state; a 1 written sets its bit, a 0 leaves it
  WriteOneToClear,  // reads the state; a 1 written clears its bit, a 0 leaves it
};

// How register views and the register coverage name an access.
constexpr std::string_view accessName(Access a) {
  switch (a) {
    case Access::ReadWrite:
      return "read-write";
    case Access::ReadOnly:
      return "read-only";
    case Access::WriteOnly:
      return "write-only";
    case Access::ReadToClear:
      return "read-to-clear";
    case Access::WriteOneToSet:
      return "write-one-to-set";
    case Access::WriteOneToClear:
      return "write-one-to-clear";
  }
  return "";
}

constexpr bool readable(Access a) { return a != Access::WriteOnly; }
constexpr bool writable(Access a) { return a != Access::ReadOnly && a != Access::ReadToClear; }

// A bit field of a register, as register views show it (the gdb server's
// `monitor reg`, the SVD file the build writes).
struct Field {
  std::string_view name;
  std::uint32_t mask = 0;  // its bits, next to each other
  std::string_view description;
  // Where it differs from the register's: a read-to-clear flag in a
  // register whose other bits read plainly, say.
  std::optional<Access> access = std::nullopt;
  // A read takes the value out (a FIFO's output): a look must be a peek.
  bool takenByRead = false;
};

struct Register {
  std::string_view name;  // as the chip names it
  std::uint32_t addr = 0;
  unsigned bytes = 1;  // 1, 2 or 4
  Access access = Access::ReadWrite;
  // The register's whole value; set exactly when it is readable.
  std::function<std::uint32_t()> read;
  // Takes the register's whole new value; set exactly when it is writable.
  // A write of some of its bytes keeps the others as they read (read-write
  // registers) or writes zeros there (write-only and write-one registers,
  // where a zero does nothing).
  std::function<void(std::uint32_t)> write;
  // What `read` returns, without what else it does, for a debugger's look;
  // set where a read does more than return the value (clears bits, takes a
  // byte out of a FIFO, counts as a shared register's read). A read-to-clear
  // register has one.
  std::function<std::uint32_t()> peek = {};
  // What it is and its bit fields; bits no field names mean nothing to the
  // model (they may still be kept).
  std::string_view description = {};
  std::vector<Field> fields = {};

  // The register with its description and fields, declared where its
  // callbacks are.
  Register about(std::string_view what, std::vector<Field> bits = {}) && {
    description = what;
    fields = std::move(bits);
    return std::move(*this);
  }
};

// An interrupt a model requests, as register views list it.
struct Interrupt {
  std::string_view name;
  unsigned irq = 0;
  std::string_view description;
};

// What register views show of a model beyond its registers.
struct DeviceInfo {
  std::string_view id;  // short, without spaces: "UDB", "NVIC"
  std::string_view description;
  std::vector<Interrupt> interrupts;
};

// The usual shapes of a one-byte register.
inline Register readOnly(std::string_view name, std::uint32_t addr, std::function<std::uint32_t()> read,
                         std::function<std::uint32_t()> peek = {}) {
  return {name, addr, 1, Access::ReadOnly, std::move(read), {}, std::move(peek)};
}
inline Register readToClear(std::string_view name, std::uint32_t addr, std::function<std::uint32_t()> read,
                            std::function<std::uint32_t()> peek) {
  return {name, addr, 1, Access::ReadToClear, std::move(read), {}, std::move(peek)};
}
inline Register writeOnly(std::string_view name, std::uint32_t addr,
                          std::function<void(std::uint32_t)> write) {
  return {name, addr, 1, Access::WriteOnly, {}, std::move(write)};
}
inline Register readWrite(std::string_view name, std::uint32_t addr, std::function<std::uint32_t()> read,
                          std::function<void(std::uint32_t)> write) {
  return {name, addr, 1, Access::ReadWrite, std::move(read), std::move(write)};
}
// A byte that only stores what is written.
inline Register stored(std::string_view name, std::uint32_t addr, std::uint8_t& byte) {
  return readWrite(
      name, addr, [&byte] { return std::uint32_t{byte}; },
      [&byte](std::uint32_t v) { byte = static_cast<std::uint8_t>(v); });
}

class RegisterFile : public Device {
 public:
  // The registers' callbacks hold the model they belong to.
  RegisterFile(const RegisterFile&) = delete;
  RegisterFile& operator=(const RegisterFile&) = delete;
  // Final: the bus calls a whole register's callbacks itself (wholeAt), so
  // a model adds nothing around them here.
  std::uint32_t read(std::uint32_t addr, unsigned width) final;
  void write(std::uint32_t addr, std::uint32_t value, unsigned width) final;
  // Bytes of no register, or of one that cannot be read, peek as 0.
  std::uint32_t peek(std::uint32_t addr, unsigned width) override;

  const std::string& name() const { return name_; }
  const std::vector<chip::Window>& windows() const { return windows_; }
  const std::vector<Register>& registers() const { return regs_; }
  const DeviceInfo& info() const { return info_; }
  // The register that holds `addr`, if any.
  const Register* registerAt(std::uint32_t addr) const;
  std::string_view registerName(std::uint32_t addr) const override;
  // A register read or written whole: its callbacks.
  Whole wholeAt(std::uint32_t addr) const final;

  // Maps every window of the model on the bus under the model's name.
  void mapOn(Bus& bus);

  using StrayHandler = std::function<void(const ev::StrayAccess&)>;
  void onStray(StrayHandler handler) { stray_ = std::move(handler); }

 protected:
  RegisterFile(std::string name, std::initializer_list<chip::Window> windows);
  // Declares the registers, once, from the model's constructor. Each lies in
  // a window, none overlaps another, and each has the callbacks its access
  // needs.
  // Fields lie within their register and overlap no other field of it.
  void declare(std::vector<Register> regs);
  void describe(DeviceInfo info) { info_ = std::move(info); }

 private:
  struct Index {
    chip::Window window;            // a window of the model, or the span of them all
    std::vector<std::int16_t> reg;  // per byte of the window, -1 where none
  };
  int indexOf(std::uint32_t addr) const;
  template <class Part>
  std::pair<bool, const Register*> eachPart(std::uint32_t addr, unsigned n, const Part& part);
  std::uint32_t readBytes(std::uint32_t addr, unsigned width);
  void writeBytes(std::uint32_t addr, std::uint32_t value, unsigned width);
  void report(std::uint32_t addr, unsigned width, bool write, std::uint32_t value, const Register* refused);

  std::string name_;
  std::vector<chip::Window> windows_;
  // One table over the span of the windows where that span is at most
  // kMaxSpan bytes, one per window otherwise.
  static constexpr std::uint64_t kMaxSpan = 1U << 16;
  std::vector<Index> index_;
  std::vector<Register> regs_;
  DeviceInfo info_;
  StrayHandler stray_;
};

// A register whose bits belong to more than one block. Each block changes
// only its own bits, with a read-modify-write that another block's change
// must not interleave, so the models report every access of one to the
// board, which knows the interrupt mask.
struct SharedRegister {
  std::uint32_t addr = 0;
  std::string_view name;    // as the chip names it
  std::string_view owners;  // the blocks whose bits it holds
};

class SharedRegisterWatch {
 public:
  using Hook = std::function<void(const SharedRegister& reg, bool write, std::uint8_t value)>;
  void setHook(Hook hook) { hook_ = std::move(hook); }
  void read(const SharedRegister& reg, std::uint8_t value) const {
    if (hook_) {
      hook_(reg, false, value);
    }
  }
  void written(const SharedRegister& reg, std::uint8_t value) const {
    if (hook_) {
      hook_(reg, true, value);
    }
  }

 private:
  Hook hook_;
};

}  // namespace tw::board
