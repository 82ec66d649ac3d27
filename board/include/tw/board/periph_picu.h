// Pin interrupt unit of one port: an interrupt type per pin, latched edge
// flags that a read of the status register returns and clears, and a level
// request to the interrupt controller while any flag is latched.
#pragma once

#include <array>
#include <cstdint>

#include "tw/board/nvic.h"
#include "tw/board/periph_registers.h"
#include "tw/board/signals.h"

namespace tw::board {

class Picu final : public ByteRegisterDevice {
 public:
  static constexpr std::uint8_t kRising = 0x01;
  static constexpr std::uint8_t kFalling = 0x02;

  Picu(std::uint32_t base, Nvic& nvic, unsigned irq);

  // Watches `pin` as bit `bit` of the port.
  void connect(Pin& pin, unsigned bit);

  std::uint8_t latched() const { return latched_; }
  std::uint8_t intType(unsigned bit) const { return types_.at(bit); }

 private:
  std::uint8_t readByte(std::uint32_t addr) override;
  void writeByte(std::uint32_t addr, std::uint8_t value) override;
  void edge(unsigned bit, bool level);
  void updateRequest();

  std::uint32_t base_;
  Nvic& nvic_;
  unsigned irq_;
  std::array<std::uint8_t, 8> types_{};
  std::uint8_t latched_ = 0;
};

}  // namespace tw::board
