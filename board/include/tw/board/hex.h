// Addresses and register values as the board's messages write them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tw::board {

// "0x" and eight upper-case hex digits.
inline std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace tw::board
