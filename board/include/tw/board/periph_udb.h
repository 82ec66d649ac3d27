// The registers of the digital blocks. Several blocks share one auxiliary
// control byte, so every address here has a single owner: this register
// file stores the shared and plain bytes and passes each access on to the
// block models it concerns. It answers the 16-byte slots of the blocks the
// design places.
#pragma once

#include <cstdint>
#include <vector>

#include "tw/board/periph_registers.h"
#include "tw/board/periph_serial.h"
#include "tw/board/scheduler.h"
#include "tw/board/signals.h"

namespace tw::board {

struct UdbBlocks {
  TxPort& radioTx;
  TxPort& hostTx;
  RadioRx& radioRx;
  Pin& cmdPin;   // bit 0 of the CmdControl register
  Pin& ackLed;   // bit 0 of the Nodlamp register
  Pin& cmdResp;  // bit 0 of the Replyline status register
};

class UdbRegisters final : public RegisterFile {
 public:
  UdbRegisters(Scheduler& sched, UdbBlocks blocks, const SharedRegisterWatch& shared);

  // The auxiliary control bytes that serve more than one block.
  static std::vector<SharedRegister> sharedRegisters();

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  Scheduler& sched_;
  UdbBlocks b_;
  const SharedRegisterWatch& shared_;
  std::uint8_t cmdControl_ = 0;
  std::uint8_t nodlamp_ = 0;
  std::uint8_t replylineMask_ = 0;
  std::uint8_t rxD0_ = 0;
  std::uint8_t rxD1_ = 0;
  // Auxiliary control bytes, one per digital block that has one in use.
  std::uint8_t auxB0U08_ = 0;  // host transmitter
  std::uint8_t auxB0U09_ = 0;  // radio receive status, Nodlamp, host bit clock
  std::uint8_t auxB1U08_ = 0;  // radio transmitter, CmdControl
  std::uint8_t auxB1U09_ = 0;  // Replyline, radio bit clock
  std::uint8_t auxB1U10_ = 0;  // radio receive shifter and bit counter
};

}  // namespace tw::board
