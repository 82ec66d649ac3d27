// Device models of the chip's blocks in the peripheral window.
#pragma once

#include <vector>

#include "tw/board/periph_clocks.h"
#include "tw/board/periph_picu.h"
#include "tw/board/periph_serial.h"
#include "tw/board/periph_udb.h"
#include "tw/board/time.h"
#include "tw/board/wiring.h"

namespace tw::board {

struct PeripheralConfig {
  // Time from enabling the PLL to its lock bit reading 1.
  Cycles pllLockDelay = us(20);
  // A PLL that never locks (start-up must then fail).
  bool pllNeverLocks = false;
  // A PLL whose lock bit, once locked, reads 1 and 0 on alternate samples,
  // so start-up never sees two locks in a row.
  bool pllLockFlicker = false;
  friend bool operator==(const PeripheralConfig&, const PeripheralConfig&) = default;
};

class Peripherals {
 public:
  Peripherals(Wiring wiring, const PeripheralConfig& config);
  ~Peripherals();
  Peripherals(const Peripherals&) = delete;
  Peripherals& operator=(const Peripherals&) = delete;

  ClockTree& clocks() { return clocks_; }
  Pll& pll() { return pll_; }
  Picu& picu() { return picu_; }
  TxPort& radioTx() { return radioTx_; }
  TxPort& hostTx() { return hostTx_; }
  RadioRx& radioRx() { return radioRx_; }
  UdbRegisters& udb() { return udb_; }
  // The models on the bus, each with its register table and windows.
  std::vector<RegisterFile*> registerFiles();
  // Where every model reports a stray access.
  void onStray(const RegisterFile::StrayHandler& handler);

  // Every register that holds bits of more than one block, and where the
  // models report accesses to them.
  static std::vector<SharedRegister> sharedRegisters();
  SharedRegisterWatch& sharedWatch() { return shared_; }

 private:
  SharedRegisterWatch shared_;
  Pll pll_;
  ClockTree clocks_;
  Picu picu_;
  TxPort radioTx_;
  TxPort hostTx_;
  RadioRx radioRx_;
  UdbRegisters udb_;
};

}  // namespace tw::board
