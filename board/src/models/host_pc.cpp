/*
 * Plays the PC's end of the serial line: decodes each character on pcTx, stores the good bytes
 * with their end times and reports every outcome as an event.
 */
#include "tw/board/host_pc.h"

#include <cstdio>
#include <string>

namespace tw::board {

HostPc::HostPc(Wiring wiring) : w_(wiring) {
  w_.pcTx.listen([this](const SerialChar& c) { onCharacter(c); });
}

HostPc::~HostPc() = default;

void HostPc::onCharacter(const SerialChar& c) {
  const DecodedChar d = decodeChar(c, kBitCycles, kSampleWindow);
  // A misread character's value goes only into the LineError event, never into received_.
  if (!d.understood || d.framingError) {
    ++lineErrors_;
    char text[96];
    std::snprintf(text, sizeof text, "Pc_Tx: %s (read as 0x%02X)",
                  d.understood ? "framing error, stop bit low" : "character not understood",
                  static_cast<unsigned>(d.value));
    w_.events.emit({c.end, ev::LineError{text, d.value}});
    return;
  }
  received_.push_back({c.end, d.value});
  w_.events.emit({c.end, ev::HostByte{d.value}});
}

}  // namespace tw::board
