// Board events made by hand, for feeding the run's observers in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "tw/board/events.h"
#include "tw/board/radio_module.h"

namespace tw::sim::testing {

inline board::Event frame(board::Cycles t, board::FrameKind kind, int reg, int value,
                          std::vector<std::uint8_t> bytes = {}) {
  board::Event e;
  e.t = t;
  e.type = board::EventType::Frame;
  e.kind = kind;
  e.reg = reg;
  e.value = value;
  e.bytes = std::move(bytes);
  return e;
}

inline board::Event write(board::Cycles t, int reg, int value) {
  return frame(t, board::FrameKind::Write, reg, value);
}

inline board::Event read(board::Cycles t, int reg) { return frame(t, board::FrameKind::Read, reg, 0); }

inline board::Event withBytes(board::Cycles t, board::EventType type, std::vector<std::uint8_t> bytes) {
  board::Event e;
  e.t = t;
  e.type = type;
  e.bytes = std::move(bytes);
  return e;
}

inline board::Event answer(board::Cycles t, std::vector<std::uint8_t> bytes) {
  return withBytes(t, board::EventType::Answer, std::move(bytes));
}

inline board::Event packet(board::Cycles t, std::vector<std::uint8_t> bytes) {
  return withBytes(t, board::EventType::Packet, std::move(bytes));
}

inline board::Event level(board::Cycles t, board::EventType type, int v) {
  board::Event e;
  e.t = t;
  e.type = type;
  e.level = v;
  return e;
}

inline board::Event led(board::Cycles t, bool on) { return level(t, board::EventType::Led, on ? 1 : 0); }

inline const std::vector<std::uint8_t> kGreeting{0x00, 'H', 'E', 'L', 'L', 'O', 0x00};
inline const std::vector<std::uint8_t> kLowerCase{0x00, 'h', 'e', 'l', 'l', 'o', 0x00};

}  // namespace tw::sim::testing
