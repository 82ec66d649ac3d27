// Pin interrupt unit of port 15: an interrupt type per pin, latched edge
// flags that a read of the status register returns and clears, and a level
// request to the interrupt controller while any flag is latched.
#pragma once

#include <array>
#include <cstdint>

#include "tw/board/nvic.h"
#include "tw/board/periph_registers.h"
#include "tw/board/signals.h"

namespace tw::board {

class Picu final : public RegisterFile {
 public:
  static constexpr unsigned kPins = 8;
  static constexpr std::uint8_t kRising = chip::kIntTypeRising;
  static constexpr std::uint8_t kFalling = chip::kIntTypeFalling;

  // `irq`: the interrupt its level request drives.
  Picu(Nvic& nvic, unsigned irq);

  // Watches `pin` as bit `bit` of the port.
  void connect(Pin& pin, unsigned bit);

  std::uint8_t latched() const { return latched_; }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  void edge(unsigned bit, bool level);
  void updateRequest();

  Nvic& nvic_;
  unsigned irq_;
  std::array<std::uint8_t, kPins> types_{};
  std::uint8_t latched_ = 0;
};

}  // namespace tw::board
