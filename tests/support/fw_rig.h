// The host build of the firmware on a fresh virtual board, with everything
// the board reports kept for the test to look at: events, the characters on
// the radio port's transmit line, and the host PC's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "CmdControl.h"
#include "Modlink.h"
#include "cyplatform.h"
#include "fw_symbol.h"
#include "timed_events.h"
#include "tw/board/host_core.h"

namespace tw::board::testing {

using Bytes = std::vector<std::uint8_t>;

class FwRig {
 public:
  explicit FwRig(BoardConfig config = {}) : board(std::move(config)), fw(board) {
    board.events().listen([this](const Event& e) { log.push_back(e); });
    board.line(PinId::Tx1).listen([this](const SerialChar& c) { tx1.push_back(c); });
  }

  RunResult exec(const std::function<void()>& body, Cycles duration = ms(2000)) {
    return fw.exec(body, duration);
  }

  // Start-up as the reset path leaves it, with interrupts unmasked.
  void boot() {
    fw.startup();
    TW_FW(*this, CyGlobalIntEnable)();
  }
  // ... and the radio port running with Cmd_pin low, as the first
  // transaction finds them.
  void bootRadio() {
    boot();
    TW_FW(*this, Modlink_Start)();
    TW_FW(*this, CmdControl_Write)(0);
  }

  template <class T>
  std::vector<Timed<T>> of() const {
    return eventsOf<T>(log);
  }
  std::vector<Bytes> frames() const {
    std::vector<Bytes> out;
    for (const auto& f : of<ev::Frame>()) {
      out.push_back(f.bytes);
    }
    return out;
  }
  Bytes hostBytes() {
    Bytes out;
    for (const HostByte& b : board.hostPc().received()) {
      out.push_back(b.value);
    }
    return out;
  }

  Board board;
  HostFirmware fw;
  std::vector<Event> log;
  std::vector<SerialChar> tx1;
};

// Bytes that the module sends unasked at `at`, as a board setting.
inline BoardConfig withBurst(Bytes bytes, Cycles at = ms(1)) {
  BoardConfig c;
  c.module.unsolicited.push_back({at, std::move(bytes)});
  return c;
}

// The first `Count` elements of a firmware array, the bound checked against
// its declared extent.
template <std::size_t Count, class T, std::size_t N>
Bytes firstOf(const T (&array)[N]) {
  static_assert(Count <= N, "more elements than the firmware declares");
  Bytes out;
  for (std::size_t i = 0; i < Count; ++i) {
    out.push_back(static_cast<std::uint8_t>(array[i]));
  }
  return out;
}

inline Bytes countingBytes(std::size_t n, std::uint8_t first = 1) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) {
    b.push_back(static_cast<std::uint8_t>(first + i));
  }
  return b;
}

}  // namespace tw::board::testing
