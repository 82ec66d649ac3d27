// A radio module on its own wiring, with the chip's side played by the test:
// characters fed onto Tx_1 at the chip's bit time, Cmd_pin driven by hand,
// everything the module sends on Rx_1 decoded as the chip would.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "board_parts.h"
#include "timed_events.h"
#include "tw/board/radio_module.h"

namespace tw::board::testing {

// 24 MHz / 156 / 16 per bit, rounded: what the radio port sends at.
inline constexpr double kChipBitCycles = 2496.0;
inline constexpr Cycles kCharCycles = 25000;  // the module's 10-bit character

struct ReceivedChar {
  Cycles end = 0;
  DecodedChar d;
};

class ModuleRig : public BoardParts {
 public:
  explicit ModuleRig(const ModuleConfig& config = {}, std::uint64_t seed = 1) : module(wiring, config, seed) {
    rx1.listen([this](const SerialChar& c) {
      rxChars.push_back(c);
      received.push_back({c.end, decodeChar(c, kChipBitCycles, 1.0 / 16.0)});
    });
    cmdResp.listen([this](bool level, Cycles t) { respEdges.emplace_back(t, level); });
    events.listen([this](const Event& e) { log.push_back(e); });
  }

  // Sends `bytes` back to back from `start`; returns the end of the last one.
  Cycles send(const std::vector<std::uint8_t>& bytes, Cycles start, double bitCycles = kChipBitCycles) {
    Cycles t = start;
    for (const std::uint8_t b : bytes) {
      sendChar(SerialChar::uniform(t, bitCycles, b, 8, 1));
      t = rxEndOf(t, bitCycles);
    }
    return t;
  }
  void sendChar(const SerialChar& c) {
    sched.at(c.end, [this, c] { tx1.send(c); });
  }
  void cmdPinAt(Cycles t, bool level) {
    sched.at(t, [this, t, level] { cmdPin.set(level, t); });
  }
  void run(Cycles until) { sched.advanceTo(until); }

  std::vector<std::uint8_t> values() const {
    std::vector<std::uint8_t> v;
    for (const auto& r : received) {
      v.push_back(r.d.value);
    }
    return v;
  }
  template <class T>
  std::vector<Timed<T>> eventsOf() const {
    return testing::eventsOf<T>(log);
  }

  std::vector<ReceivedChar> received;
  std::vector<SerialChar> rxChars;
  std::vector<std::pair<Cycles, bool>> respEdges;
  std::vector<Event> log;

  RadioModule module;

 private:
  static Cycles rxEndOf(Cycles start, double bitCycles) {
    return SerialChar::uniform(start, bitCycles, 0, 8, 1).end;
  }
};

}  // namespace tw::board::testing
