#include "tw/board/periph_registers.h"

#include <algorithm>
#include <stdexcept>

namespace tw::board {

ByteRegisterDevice::ByteRegisterDevice(std::vector<std::uint32_t> addresses)
    : addresses_(std::move(addresses)) {
  std::sort(addresses_.begin(), addresses_.end());
  if (std::adjacent_find(addresses_.begin(), addresses_.end()) != addresses_.end()) {
    throw std::logic_error("register listed twice");
  }
}

bool ByteRegisterDevice::holds(std::uint32_t addr) const {
  return std::binary_search(addresses_.begin(), addresses_.end(), addr);
}

std::uint32_t ByteRegisterDevice::read(std::uint32_t addr, unsigned width) {
  // The bus maps exactly the addresses held, so a byte access needs no check.
  if (width == 8) {
    return readByte(addr);
  }
  std::uint32_t v = 0;
  for (unsigned i = 0; i < width / 8; ++i) {
    const std::uint32_t a = addr + i;
    if (holds(a)) {
      v |= std::uint32_t{readByte(a)} << (8 * i);
    }
  }
  return v;
}

std::uint32_t ByteRegisterDevice::peek(std::uint32_t addr, unsigned width) {
  peeking_ = true;
  const std::uint32_t v = read(addr, width);
  peeking_ = false;
  return v;
}

void ByteRegisterDevice::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  if (width == 8) {
    writeByte(addr, static_cast<std::uint8_t>(value));
    return;
  }
  for (unsigned i = 0; i < width / 8; ++i) {
    const std::uint32_t a = addr + i;
    if (holds(a)) {
      writeByte(a, static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
}

void ByteRegisterDevice::mapOn(Bus& bus, const std::string& name) {
  std::size_t i = 0;
  while (i < addresses_.size()) {
    std::size_t j = i + 1;
    while (j < addresses_.size() && addresses_[j] == addresses_[j - 1] + 1) {
      ++j;
    }
    bus.map(addresses_[i], static_cast<std::uint32_t>(j - i), *this, name);
    i = j;
  }
}

}  // namespace tw::board
