// Addresses and register values as the board's messages write them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tw::board {

// "0x" and eight upper-case hex digits.
inline std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// "0x" and at least `digits` upper-case hex digits.
inline std::string hexDigits(std::uint32_t v, unsigned digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", static_cast<int>(digits), v);
  return buf;
}

// "0x" and two upper-case hex digits.
inline std::string hexByte(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
  return buf;
}

// Bytes as two hex digits each, separated by spaces: "FF 03 FE FE 46".
inline std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
    if (!out.empty()) {
      out += ' ';
    }
    out += buf;
  }
  return out;
}

}  // namespace tw::board
