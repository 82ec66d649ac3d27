// Register bits of the chip as the tests know them. Written down here, apart
// from the firmware's register map and the board's models, so that a wrong
// bit in either shows as a failing test rather than agreeing with itself.
#pragma once

#include <cstdint>

namespace tw::testing::chip {

// Transmitter status register, and the interrupt mask over it.
inline constexpr std::uint8_t kTxComplete = 0x01;
inline constexpr std::uint8_t kTxFifoEmpty = 0x02;
inline constexpr std::uint8_t kTxFifoFull = 0x04;

// Receiver status register, and the interrupt mask over it.
inline constexpr std::uint8_t kRxFramingError = 0x08;
inline constexpr std::uint8_t kRxNoise = 0x10;  // also an overrun
inline constexpr std::uint8_t kRxByteWaiting = 0x20;
// Not the hardware's: the radio port's receive status adds it when its ring
// buffer overflowed.
inline constexpr std::uint8_t kRxSoftOverflow = 0x80;

// Auxiliary control bytes of the digital blocks.
inline constexpr std::uint8_t kAuxFifoClear = 0x01;
inline constexpr std::uint8_t kAuxIntEnable = 0x10;
inline constexpr std::uint8_t kAuxCounterRun = 0x20;

// Active and standby clock enables, one bit per digital clock divider.
inline constexpr std::uint8_t kClock1Enable = 0x01;      // divider 0
inline constexpr std::uint8_t kHostClockEnable = 0x02;   // divider 1, the host port
inline constexpr std::uint8_t kRadioClockEnable = 0x04;  // divider 2, the radio port
inline constexpr std::uint8_t kAllClockEnables = 0x07;

// An interrupt's bit in the interrupt controller's enable and pending words.
constexpr std::uint32_t irqBit(unsigned irq) { return 1U << irq; }

}  // namespace tw::testing::chip
