#include "tw/board/periph_udb.h"

#include "tw/board/chip.h"

namespace tw::board {

namespace {
constexpr SharedRegister kRadioTxAux{chip::kRadioTxAux, "CYREG_B1_UDB08_ACTL",
                                     "the radio port's transmitter and CmdControl"};
constexpr SharedRegister kRadioRxStatusAux{
    chip::kRadioRxStatusAux, "CYREG_B0_UDB09_ACTL",
    "the radio port's receive status, Nodlamp and the host port's bit clock"};
constexpr SharedRegister kReplylineAux{chip::kReplylineAux, "CYREG_B1_UDB09_ACTL",
                                       "Replyline and the radio port's bit clock"};
}  // namespace

// Needs no object, so Peripherals can build its own list from it; the caller gets copies.
std::vector<SharedRegister> UdbRegisters::sharedRegisters() {
  return {kRadioTxAux, kRadioRxStatusAux, kReplylineAux};
}

UdbRegisters::UdbRegisters(Scheduler& sched, UdbBlocks blocks, const SharedRegisterWatch& shared)
    : ByteRegisterDevice({
          chip::kHostTxFifo,        chip::kHostTxStatus,     chip::kHostTxMask,    chip::kHostTxAux,      //
          chip::kHostBitClockD0,    chip::kHostBitClockD1,   chip::kRadioRxStatus, chip::kNodlamp,        //
          chip::kRadioRxMask,       chip::kRadioRxStatusAux,                                              //
          chip::kRadioTxFifo,       chip::kRadioTxStatus,    chip::kCmdControl,    chip::kRadioTxMask,    //
          chip::kRadioTxAux,                                                                              //
          chip::kRadioBitClockD0,   chip::kRadioBitClockD1,  chip::kReplyline,     chip::kReplylineMask,  //
          chip::kReplylineAux,                                                                            //
          chip::kRadioRxD0,         chip::kRadioRxD1,        chip::kRadioRxFifo,   chip::kRadioRxPeriod,  //
          chip::kRadioRxShifterAux,
      }),
      sched_(sched),
      b_(blocks),
      shared_(shared) {}

std::uint8_t UdbRegisters::readByte(std::uint32_t addr) {
  switch (addr) {
    // Host port transmitter.
    case chip::kHostTxStatus:
      return b_.hostTx.status();
    case chip::kHostTxMask:
      return b_.hostTx.mask();
    case chip::kHostTxAux:
      return auxB0U08_;
    case chip::kHostBitClockD0:
      return b_.hostTx.periodD0();
    case chip::kHostBitClockD1:
      return b_.hostTx.periodD1();
    // Radio port receive status, Nodlamp.
    case chip::kRadioRxStatus:
      return b_.radioRx.readStatus();
    case chip::kNodlamp:
      return nodlamp_;
    case chip::kRadioRxMask:
      return b_.radioRx.mask();
    case chip::kRadioRxStatusAux:
      shared_.read(kRadioRxStatusAux, auxB0U09_);
      return auxB0U09_;
    // Radio port transmitter, CmdControl.
    case chip::kRadioTxStatus:
      return b_.radioTx.status();
    case chip::kCmdControl:
      return cmdControl_;
    case chip::kRadioTxMask:
      return b_.radioTx.mask();
    case chip::kRadioTxAux:
      shared_.read(kRadioTxAux, auxB1U08_);
      return auxB1U08_;
    // Radio bit clock, Replyline.
    case chip::kRadioBitClockD0:
      return b_.radioTx.periodD0();
    case chip::kRadioBitClockD1:
      return b_.radioTx.periodD1();
    case chip::kReplyline:
      return b_.cmdResp.level() ? chip::kSignalBit : 0x00;
    case chip::kReplylineMask:
      return replylineMask_;
    case chip::kReplylineAux:
      shared_.read(kReplylineAux, auxB1U09_);
      return auxB1U09_;
    // Radio port receive shifter and bit counter.
    case chip::kRadioRxD0:
      return rxD0_;
    case chip::kRadioRxD1:
      return rxD1_;
    case chip::kRadioRxFifo:
      return b_.radioRx.readFifo();
    case chip::kRadioRxPeriod:
      return b_.radioRx.period();
    case chip::kRadioRxShifterAux:
      return auxB1U10_;
    default:
      return 0;  // the transmit FIFO inputs read nothing back
  }
}

void UdbRegisters::writeByte(std::uint32_t addr, std::uint8_t value) {
  switch (addr) {
    case chip::kHostTxFifo:
      b_.hostTx.writeFifo(value);
      return;
    case chip::kHostTxMask:
      b_.hostTx.setMask(value);
      return;
    case chip::kHostTxAux:
      auxB0U08_ = value;
      b_.hostTx.setAux(value);
      return;
    case chip::kHostBitClockD0:
      b_.hostTx.setPeriodD0(value);
      return;
    case chip::kHostBitClockD1:
      b_.hostTx.setPeriodD1(value);
      return;
    case chip::kNodlamp:
      nodlamp_ = value;
      b_.ackLed.set((value & chip::kSignalBit) != 0, sched_.now());
      return;
    case chip::kRadioRxMask:
      b_.radioRx.setMask(value);
      return;
    case chip::kRadioRxStatusAux:
      shared_.written(kRadioRxStatusAux, value);
      auxB0U09_ = value;
      b_.radioRx.setStatusAux(value);
      return;
    case chip::kRadioTxFifo:
      b_.radioTx.writeFifo(value);
      return;
    case chip::kCmdControl:
      cmdControl_ = value;
      b_.cmdPin.set((value & chip::kSignalBit) != 0, sched_.now());
      return;
    case chip::kRadioTxMask:
      b_.radioTx.setMask(value);
      return;
    case chip::kRadioTxAux:
      shared_.written(kRadioTxAux, value);
      auxB1U08_ = value;
      b_.radioTx.setAux(value);
      return;
    case chip::kRadioBitClockD0:
      b_.radioTx.setPeriodD0(value);
      return;
    case chip::kRadioBitClockD1:
      b_.radioTx.setPeriodD1(value);
      return;
    case chip::kReplylineMask:
      replylineMask_ = value;
      return;
    case chip::kReplylineAux:
      // Replyline's interrupt output and the bit clock's aux bits lead
      // nowhere on this board; the byte is only kept.
      shared_.written(kReplylineAux, value);
      auxB1U09_ = value;
      return;
    case chip::kRadioRxD0:
      rxD0_ = value;
      return;
    case chip::kRadioRxD1:
      rxD1_ = value;
      return;
    case chip::kRadioRxPeriod:
      b_.radioRx.setPeriod(value);
      return;
    case chip::kRadioRxShifterAux:
      auxB1U10_ = value;
      b_.radioRx.setShifterAux(value);
      return;
    default:
      return;  // status registers are read only
  }
}

}  // namespace tw::board
