// The receive cycle: wait for a packet, fetch it, acknowledge a greeting.
#pragma once

#include "cytypes.h"

constexpr uint8 Rx_PACKET_SIZE = 7U;
constexpr uint8 Rx_STATUS_REGISTER = 0xC6U;
constexpr uint8 Rx_STATUS_PACKET_WAITING = 0x01U;
constexpr uint8 Rx_FETCH_REGISTER = 0xC7U;
constexpr uint8 Rx_FETCH_VALUE = 0x30U;
constexpr uint32 Rx_LED_PULSE_MS = 50U;
// Buffered while CmdResp is high, this many bytes are a delivered packet:
// more than a write's one-byte answer with a stray byte before it and a
// surplus one after it, and no more than a packet that lost three bytes.
constexpr uint8 Rx_PACKET_MIN_BYTES = 4U;
static_assert(Rx_PACKET_MIN_BYTES <= Rx_PACKET_SIZE);

extern "C" {

// One cycle; returns the packet buffer, the same address every time.
uint8* Rxt(void);
}
