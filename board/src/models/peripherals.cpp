/*
 * Builds the chip's peripheral models, joins them to the board's lines and interrupt controller,
 * and maps their registers on the bus. The clock tree works on the PLL, and the serial ports and
 * the digital block registers are built on top of these.
 */
#include "tw/board/peripherals.h"

#include "tw/board/chip.h"

namespace tw::board {

// TxPort's constructor already calls the clock tree, so clocks_ must be declared before the ports
// in the class.
Peripherals::Peripherals(Wiring wiring, const PeripheralConfig& config)
    : pll_(wiring.sched, PllConfig{config.pllLockDelay, config.pllNeverLocks, config.pllLockFlicker}),
      clocks_(wiring.sched, wiring.events, pll_, shared_),
      picu_(wiring.nvic, chip::kExIsrIrq),
      radioTx_(wiring.sched, wiring.nvic, wiring.tx1, clocks_, chip::kRadioClock, std::nullopt),
      hostTx_(wiring.sched, wiring.nvic, wiring.pcTx, clocks_, chip::kHostClock, chip::kHostTxIrq),
      radioRx_(wiring.sched, wiring.nvic, wiring.events, wiring.rx1, clocks_, chip::kRadioClock,
               chip::kRadioRxIrq),
      udb_(wiring.sched, UdbBlocks{radioTx_, hostTx_, radioRx_, wiring.cmdPin, wiring.ackLed, wiring.cmdResp},
           shared_) {
  picu_.connect(wiring.exIsr, chip::kExIsrPin);
  for (RegisterFile* f : registerFiles()) {
    f->mapOn(wiring.bus);
  }
}

// A register file left out here is neither mapped on the bus nor given the stray handler.
std::vector<RegisterFile*> Peripherals::registerFiles() { return {&clocks_, &pll_, &picu_, &udb_}; }

void Peripherals::onStray(const RegisterFile::StrayHandler& handler) {
  for (RegisterFile* f : registerFiles()) {
    f->onStray(handler);
  }
}

Peripherals::~Peripherals() = default;

std::vector<SharedRegister> Peripherals::sharedRegisters() {
  std::vector<SharedRegister> all = UdbRegisters::sharedRegisters();
  for (const SharedRegister& r : ClockTree::sharedRegisters()) {
    all.push_back(r);
  }
  return all;
}

}  // namespace tw::board
