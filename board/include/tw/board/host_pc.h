// The host PC's serial receiver on Pc_Tx: 57600 baud, 8 data bits, one stop
// bit.
#pragma once

#include <cstdint>
#include <vector>

#include "tw/board/time.h"
#include "tw/board/wiring.h"

namespace tw::board {

struct HostByte {
  Cycles t = 0;  // end of the character
  std::uint8_t value = 0;
};

class HostPc {
 public:
  static constexpr double kBitCycles = static_cast<double>(kBusHz) / 57600.0;
  // A UART that takes its three samples a sixteenth of a bit apart.
  static constexpr double kSampleWindow = 1.0 / 16.0;

  explicit HostPc(Wiring wiring);
  ~HostPc();
  HostPc(const HostPc&) = delete;
  HostPc& operator=(const HostPc&) = delete;

  // Bytes received in order of arrival; characters it could not read are not
  // among them.
  const std::vector<HostByte>& received() const { return received_; }
  std::uint64_t lineErrors() const { return lineErrors_; }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  void onCharacter(const SerialChar& c);

  Wiring w_;
  std::vector<HostByte> received_;
  std::uint64_t lineErrors_ = 0;
};

}  // namespace tw::board
