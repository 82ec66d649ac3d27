// How bytes and transactions read in the timeline and the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tw/board/events.h"

namespace tw::sim {

// Hex bytes separated by spaces, "FF 03 FE FE 46".
std::string hexBytes(const std::vector<std::uint8_t>& bytes);
// Printable ASCII as is, everything else as '.'.
std::string asText(const std::vector<std::uint8_t>& bytes);
// "module sent 2 bytes unasked: 55 AA"
std::string unaskedLabel(const board::ev::Unsolicited& u);

// A frame with its answer, as in "read 0xC6 -> 0x01 ACK" or "write 0xD3 :=
// 0x04 NACK"; `missing` stands in for an answer that did not come (null
// `answer`, or an empty one).
std::string transactionLabel(const board::ev::Frame& frame, const std::vector<std::uint8_t>* answer,
                             const char* missing);
// Whether the module acknowledged: its first answer byte is ACK.
bool acknowledged(const std::vector<std::uint8_t>* answer);

}  // namespace tw::sim
