#include "tw/board/periph_picu.h"

namespace tw::board {

namespace {
constexpr std::uint32_t kStatusOffset = 8;
}  // namespace

Picu::Picu(std::uint32_t base, Nvic& nvic, unsigned irq)
    : ByteRegisterDevice(
          {base, base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, base + 7, base + kStatusOffset}),
      base_(base),
      nvic_(nvic),
      irq_(irq) {}

// bit selects both the type register and the status bit for this pin.
void Picu::connect(Pin& pin, unsigned bit) {
  pin.listen([this, bit](bool level, Cycles /*t*/) { edge(bit, level); });
}

void Picu::edge(unsigned bit, bool level) {
  const std::uint8_t wanted = level ? kRising : kFalling;
  // A type with both bits set catches either edge, zero catches none. Repeated edges before a
  // status read merge into one bit.
  if ((types_.at(bit) & wanted) != 0) {
    latched_ = static_cast<std::uint8_t>(latched_ | (1U << bit));
    updateRequest();
  }
}

void Picu::updateRequest() { nvic_.setLine(irq_, latched_ != 0); }

std::uint8_t Picu::readByte(std::uint32_t addr) {
  const std::uint32_t off = addr - base_;
  if (off < types_.size()) {
    return types_[off];
  }
  // Reading the status acknowledges every edge it reports.
  const std::uint8_t v = latched_;
  if (!peeking()) {
    latched_ = 0;
    updateRequest();
  }
  return v;
}

void Picu::writeByte(std::uint32_t addr, std::uint8_t value) {
  const std::uint32_t off = addr - base_;
  if (off < types_.size()) {
    types_[off] = value;
  }
  // The status register is read only.
}

}  // namespace tw::board
