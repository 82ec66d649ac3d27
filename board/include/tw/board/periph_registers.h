// A device made of single-byte registers at scattered addresses. Wider
// accesses are split into bytes, lowest address first, as the bus of the
// chip does for its 8-bit blocks; a byte of a wider access that holds no
// register reads 0 and ignores writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/board/bus.h"

namespace tw::board {

class ByteRegisterDevice : public Device {
 public:
  std::uint32_t read(std::uint32_t addr, unsigned width) override;
  void write(std::uint32_t addr, std::uint32_t value, unsigned width) override;
  std::uint32_t peek(std::uint32_t addr, unsigned width) override;

  // Maps every register of the device on the bus, each run of adjacent
  // registers as one range, so an address between them faults.
  void mapOn(Bus& bus, const std::string& name);

 protected:
  explicit ByteRegisterDevice(std::vector<std::uint32_t> addresses);
  virtual std::uint8_t readByte(std::uint32_t addr) = 0;
  virtual void writeByte(std::uint32_t addr, std::uint8_t value) = 0;
  // True while readByte serves a peek: it returns the value and leaves
  // every side effect of the read out.
  bool peeking() const { return peeking_; }

 private:
  bool holds(std::uint32_t addr) const;
  std::vector<std::uint32_t> addresses_;  // sorted
  bool peeking_ = false;
};

// A register whose bits belong to more than one block. Each block changes
// only its own bits, with a read-modify-write that another block's change
// must not interleave, so the models report every access of one to the
// board, which knows the interrupt mask.
struct SharedRegister {
  std::uint32_t addr = 0;
  std::string_view name;    // as the register map names it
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
