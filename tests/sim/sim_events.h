// Board events made by hand, for feeding the run's observers in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/board/events.h"
#include "tw/board/radio_module.h"

namespace tw::sim::testing {

namespace ev = board::ev;

// `reg` and `value` below 0: the frame has none.
inline board::Event frame(board::Cycles t, board::FrameKind kind, int reg, int value,
                          std::vector<std::uint8_t> bytes = {}) {
  // A negative number gives an empty optional. Any other keeps only its low 8 bits, so 0xC6 stays
  // 0xC6 but 0x1C6 would also become 0xC6.
  const auto field = [](int v) {
    return v < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(v));
  };
  // The braces fill the frame by position: raw bytes, kind, register, value. A change in the order
  // of those members has to be followed here.
  return {t, ev::Frame{std::move(bytes), kind, field(reg), field(value)}};
}

// Passes no raw bytes, so a timeline prints such a frame with empty brackets.
inline board::Event write(board::Cycles t, int reg, int value) {
  return frame(t, board::FrameKind::Write, reg, value);
}

// The value is 0, not negative, so the frame carries a value of 0 rather than none.
inline board::Event read(board::Cycles t, int reg) { return frame(t, board::FrameKind::Read, reg, 0); }

inline board::Event answer(board::Cycles t, std::vector<std::uint8_t> bytes) {
  return {t, ev::Answer{std::move(bytes)}};
}

inline board::Event packet(board::Cycles t, std::vector<std::uint8_t> bytes) {
  return {t, ev::Packet{std::move(bytes)}};
}

inline board::Event led(board::Cycles t, bool on) { return {t, ev::Led{on}}; }
inline board::Event cmdPin(board::Cycles t, bool level) { return {t, ev::CmdPin{level}}; }
inline board::Event cmdResp(board::Cycles t, bool level) { return {t, ev::CmdResp{level}}; }
inline board::Event edge(board::Cycles t) { return {t, ev::Edge{}}; }
inline board::Event hostByte(board::Cycles t, std::uint8_t b) { return {t, ev::HostByte{b}}; }
inline board::Event lineError(board::Cycles t, std::string text) {
  return {t, ev::LineError{std::move(text), {}}};
}
inline board::Event halt(board::Cycles t, board::HaltKind kind, std::string what, std::uint32_t code) {
  return {t, ev::Halt{kind, std::move(what), code}};
}

// An access that no register of `device` takes; `reg` empty: none named there.
inline board::Event strayAccess(board::Cycles t, std::string device, std::uint32_t addr, unsigned width,
                                bool write, std::uint32_t value, std::optional<std::string> reg = {}) {
  return {t, ev::StrayAccess{std::move(device), addr, width, write, value, std::move(reg)}};
}

// HELLO stands at offsets 1 to 5 of seven bytes, which is where isGreeting looks for it.
// kLowerCase has the same length and layout and differs only in case, so a test that tells the two
// apart depends on the letters alone.
inline const std::vector<std::uint8_t> kGreeting{0x00, 'H', 'E', 'L', 'L', 'O', 0x00};
inline const std::vector<std::uint8_t> kLowerCase{0x00, 'h', 'e', 'l', 'l', 'o', 0x00};

}  // namespace tw::sim::testing
