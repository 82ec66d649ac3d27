// A device made of single-byte registers at scattered addresses. Wider
// accesses are split into bytes, lowest address first, as the bus of the
// chip does for its 8-bit blocks; a byte of a wider access that holds no
// register reads 0 and ignores writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tw/board/bus.h"

namespace tw::board {

class ByteRegisterDevice : public Device {
 public:
  std::uint32_t read(std::uint32_t addr, unsigned width) override;
  void write(std::uint32_t addr, std::uint32_t value, unsigned width) override;

  // Maps every register of the device on the bus, each run of adjacent
  // registers as one range, so an address between them faults.
  void mapOn(Bus& bus, const std::string& name);

 protected:
  explicit ByteRegisterDevice(std::vector<std::uint32_t> addresses);
  virtual std::uint8_t readByte(std::uint32_t addr) = 0;
  virtual void writeByte(std::uint32_t addr, std::uint8_t value) = 0;

 private:
  bool holds(std::uint32_t addr) const;
  std::vector<std::uint32_t> addresses_;  // sorted
};

}  // namespace tw::board
