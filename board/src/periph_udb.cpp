#include "tw/board/periph_udb.h"

#include "regmap.h"

namespace tw::board {

namespace {
constexpr SharedRegister kRadioTxAux{CYREG_B1_UDB08_ACTL, "CYREG_B1_UDB08_ACTL",
                                     "the radio port's transmitter and CmdControl"};
constexpr SharedRegister kRadioRxStatusAux{
    CYREG_B0_UDB09_ACTL, "CYREG_B0_UDB09_ACTL",
    "the radio port's receive status, Nodlamp and the host port's bit clock"};
constexpr SharedRegister kReplylineAux{CYREG_B1_UDB09_ACTL, "CYREG_B1_UDB09_ACTL",
                                       "Replyline and the radio port's bit clock"};
}  // namespace

std::vector<SharedRegister> UdbRegisters::sharedRegisters() {
  return {kRadioTxAux, kRadioRxStatusAux, kReplylineAux};
}

UdbRegisters::UdbRegisters(Scheduler& sched, UdbBlocks blocks, const SharedRegisterWatch& shared)
    : ByteRegisterDevice({
          CYREG_B0_UDB08_F0,   CYREG_B0_UDB08_ST,   CYREG_B0_UDB08_MSK, CYREG_B0_UDB08_ACTL,  //
          CYREG_B0_UDB09_D0,   CYREG_B0_UDB09_D1,   CYREG_B0_UDB09_ST,  CYREG_B0_UDB09_CTL,   //
          CYREG_B0_UDB09_MSK,  CYREG_B0_UDB09_ACTL,                                           //
          CYREG_B1_UDB08_F0,   CYREG_B1_UDB08_ST,   CYREG_B1_UDB08_CTL, CYREG_B1_UDB08_MSK,   //
          CYREG_B1_UDB08_ACTL,                                                                //
          CYREG_B1_UDB09_D0,   CYREG_B1_UDB09_D1,   CYREG_B1_UDB09_ST,  CYREG_B1_UDB09_MSK,   //
          CYREG_B1_UDB09_ACTL,                                                                //
          CYREG_B1_UDB10_D0,   CYREG_B1_UDB10_D1,   CYREG_B1_UDB10_F0,  CYREG_B1_UDB10_MSK,   //
          CYREG_B1_UDB10_ACTL,
      }),
      sched_(sched),
      b_(blocks),
      shared_(shared) {}

std::uint8_t UdbRegisters::readByte(std::uint32_t addr) {
  switch (addr) {
    // Host port transmitter.
    case CYREG_B0_UDB08_ST:
      return b_.hostTx.status();
    case CYREG_B0_UDB08_MSK:
      return b_.hostTx.mask();
    case CYREG_B0_UDB08_ACTL:
      return auxB0U08_;
    case CYREG_B0_UDB09_D0:
      return b_.hostTx.periodD0();
    case CYREG_B0_UDB09_D1:
      return b_.hostTx.periodD1();
    // Radio port receive status, Nodlamp.
    case CYREG_B0_UDB09_ST:
      return peeking() ? b_.radioRx.peekStatus() : b_.radioRx.readStatus();
    case CYREG_B0_UDB09_CTL:
      return nodlamp_;
    case CYREG_B0_UDB09_MSK:
      return b_.radioRx.mask();
    case CYREG_B0_UDB09_ACTL:
      if (!peeking()) {
        shared_.read(kRadioRxStatusAux, auxB0U09_);
      }
      return auxB0U09_;
    // Radio port transmitter, CmdControl.
    case CYREG_B1_UDB08_ST:
      return b_.radioTx.status();
    case CYREG_B1_UDB08_CTL:
      return cmdControl_;
    case CYREG_B1_UDB08_MSK:
      return b_.radioTx.mask();
    case CYREG_B1_UDB08_ACTL:
      if (!peeking()) {
        shared_.read(kRadioTxAux, auxB1U08_);
      }
      return auxB1U08_;
    // Radio bit clock, Replyline.
    case CYREG_B1_UDB09_D0:
      return b_.radioTx.periodD0();
    case CYREG_B1_UDB09_D1:
      return b_.radioTx.periodD1();
    case CYREG_B1_UDB09_ST:
      return b_.cmdResp.level() ? 0x01 : 0x00;
    case CYREG_B1_UDB09_MSK:
      return replylineMask_;
    case CYREG_B1_UDB09_ACTL:
      if (!peeking()) {
        shared_.read(kReplylineAux, auxB1U09_);
      }
      return auxB1U09_;
    // Radio port receive shifter and bit counter.
    case CYREG_B1_UDB10_D0:
      return rxD0_;
    case CYREG_B1_UDB10_D1:
      return rxD1_;
    case CYREG_B1_UDB10_F0:
      return peeking() ? b_.radioRx.peekFifo() : b_.radioRx.readFifo();
    case CYREG_B1_UDB10_MSK:
      return b_.radioRx.period();
    case CYREG_B1_UDB10_ACTL:
      return auxB1U10_;
    default:
      return 0;  // the transmit FIFO inputs read nothing back
  }
}

void UdbRegisters::writeByte(std::uint32_t addr, std::uint8_t value) {
  switch (addr) {
    case CYREG_B0_UDB08_F0:
      b_.hostTx.writeFifo(value);
      return;
    case CYREG_B0_UDB08_MSK:
      b_.hostTx.setMask(value);
      return;
    case CYREG_B0_UDB08_ACTL:
      auxB0U08_ = value;
      b_.hostTx.setAux(value);
      return;
    case CYREG_B0_UDB09_D0:
      b_.hostTx.setPeriodD0(value);
      return;
    case CYREG_B0_UDB09_D1:
      b_.hostTx.setPeriodD1(value);
      return;
    case CYREG_B0_UDB09_CTL:
      nodlamp_ = value;
      b_.ackLed.set((value & 0x01U) != 0, sched_.now());
      return;
    case CYREG_B0_UDB09_MSK:
      b_.radioRx.setMask(value);
      return;
    case CYREG_B0_UDB09_ACTL:
      shared_.written(kRadioRxStatusAux, value);
      auxB0U09_ = value;
      b_.radioRx.setStatusAux(value);
      return;
    case CYREG_B1_UDB08_F0:
      b_.radioTx.writeFifo(value);
      return;
    case CYREG_B1_UDB08_CTL:
      cmdControl_ = value;
      b_.cmdPin.set((value & 0x01U) != 0, sched_.now());
      return;
    case CYREG_B1_UDB08_MSK:
      b_.radioTx.setMask(value);
      return;
    case CYREG_B1_UDB08_ACTL:
      shared_.written(kRadioTxAux, value);
      auxB1U08_ = value;
      b_.radioTx.setAux(value);
      return;
    case CYREG_B1_UDB09_D0:
      b_.radioTx.setPeriodD0(value);
      return;
    case CYREG_B1_UDB09_D1:
      b_.radioTx.setPeriodD1(value);
      return;
    case CYREG_B1_UDB09_MSK:
      replylineMask_ = value;
      return;
    case CYREG_B1_UDB09_ACTL:
      // Replyline's interrupt output and the bit clock's aux bits lead
      // nowhere on this board; the byte is only kept.
      shared_.written(kReplylineAux, value);
      auxB1U09_ = value;
      return;
    case CYREG_B1_UDB10_D0:
      rxD0_ = value;
      return;
    case CYREG_B1_UDB10_D1:
      rxD1_ = value;
      return;
    case CYREG_B1_UDB10_MSK:
      b_.radioRx.setPeriod(value);
      return;
    case CYREG_B1_UDB10_ACTL:
      auxB1U10_ = value;
      b_.radioRx.setShifterAux(value);
      return;
    default:
      return;  // status registers are read only
  }
}

}  // namespace tw::board
