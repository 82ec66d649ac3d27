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

constexpr std::uint8_t low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
}  // namespace

std::vector<SharedRegister> UdbRegisters::sharedRegisters() {
  return {kRadioTxAux, kRadioRxStatusAux, kReplylineAux};
}

UdbRegisters::UdbRegisters(Scheduler& sched, UdbBlocks blocks, const SharedRegisterWatch& shared)
    : RegisterFile("digital blocks",
                   {chip::kHostTxBlock.slot(), chip::kHostClkBlock.slot(), chip::kRadioTxBlock.slot(),
                    chip::kRadioClkBlock.slot(), chip::kRadioRxBlock.slot()}),
      sched_(sched),
      b_(blocks),
      shared_(shared) {
  // An auxiliary byte that serves several blocks reports each access to the
  // board, which checks their read-modify-writes.
  const auto sharedAux = [this](const SharedRegister& reg, std::uint8_t& byte,
                                std::function<void(std::uint8_t)> apply) {
    Register r = readWrite(
        reg.name, reg.addr,
        [this, &reg, &byte] {
          shared_.read(reg, byte);
          return std::uint32_t{byte};
        },
        [this, &reg, &byte, apply = std::move(apply)](std::uint32_t v) {
          shared_.written(reg, low(v));
          byte = low(v);
          apply(byte);
        });
    r.peek = [&byte] { return std::uint32_t{byte}; };
    return r;
  };
  declare({
      // Host port transmitter.
      writeOnly("CYREG_B0_UDB08_F0", chip::kHostTxFifo,
                [this](std::uint32_t v) { b_.hostTx.writeFifo(low(v)); }),
      readOnly("CYREG_B0_UDB08_ST", chip::kHostTxStatus, [this] { return b_.hostTx.status(); }),
      readWrite(
          "CYREG_B0_UDB08_MSK", chip::kHostTxMask, [this] { return b_.hostTx.mask(); },
          [this](std::uint32_t v) { b_.hostTx.setMask(low(v)); }),
      readWrite(
          "CYREG_B0_UDB08_ACTL", chip::kHostTxAux, [this] { return auxB0U08_; },
          [this](std::uint32_t v) {
            auxB0U08_ = low(v);
            b_.hostTx.setAux(auxB0U08_);
          }),
      // Host bit clock, radio port receive status, Nodlamp.
      readWrite(
          "CYREG_B0_UDB09_D0", chip::kHostBitClockD0, [this] { return b_.hostTx.periodD0(); },
          [this](std::uint32_t v) { b_.hostTx.setPeriodD0(low(v)); }),
      readWrite(
          "CYREG_B0_UDB09_D1", chip::kHostBitClockD1, [this] { return b_.hostTx.periodD1(); },
          [this](std::uint32_t v) { b_.hostTx.setPeriodD1(low(v)); }),
      // A read clears the error bits it returns.
      readToClear(
          "CYREG_B0_UDB09_ST", chip::kRadioRxStatus, [this] { return b_.radioRx.readStatus(); },
          [this] { return b_.radioRx.peekStatus(); }),
      readWrite(
          "CYREG_B0_UDB09_CTL", chip::kNodlamp, [this] { return nodlamp_; },
          [this](std::uint32_t v) {
            nodlamp_ = low(v);
            b_.ackLed.set((v & chip::kSignalBit) != 0, sched_.now());
          }),
      readWrite(
          "CYREG_B0_UDB09_MSK", chip::kRadioRxMask, [this] { return b_.radioRx.mask(); },
          [this](std::uint32_t v) { b_.radioRx.setMask(low(v)); }),
      sharedAux(kRadioRxStatusAux, auxB0U09_, [this](std::uint8_t v) { b_.radioRx.setStatusAux(v); }),
      // Radio port transmitter, CmdControl.
      writeOnly("CYREG_B1_UDB08_F0", chip::kRadioTxFifo,
                [this](std::uint32_t v) { b_.radioTx.writeFifo(low(v)); }),
      readOnly("CYREG_B1_UDB08_ST", chip::kRadioTxStatus, [this] { return b_.radioTx.status(); }),
      readWrite(
          "CYREG_B1_UDB08_CTL", chip::kCmdControl, [this] { return cmdControl_; },
          [this](std::uint32_t v) {
            cmdControl_ = low(v);
            b_.cmdPin.set((v & chip::kSignalBit) != 0, sched_.now());
          }),
      readWrite(
          "CYREG_B1_UDB08_MSK", chip::kRadioTxMask, [this] { return b_.radioTx.mask(); },
          [this](std::uint32_t v) { b_.radioTx.setMask(low(v)); }),
      sharedAux(kRadioTxAux, auxB1U08_, [this](std::uint8_t v) { b_.radioTx.setAux(v); }),
      // Radio bit clock, Replyline.
      readWrite(
          "CYREG_B1_UDB09_D0", chip::kRadioBitClockD0, [this] { return b_.radioTx.periodD0(); },
          [this](std::uint32_t v) { b_.radioTx.setPeriodD0(low(v)); }),
      readWrite(
          "CYREG_B1_UDB09_D1", chip::kRadioBitClockD1, [this] { return b_.radioTx.periodD1(); },
          [this](std::uint32_t v) { b_.radioTx.setPeriodD1(low(v)); }),
      readOnly("CYREG_B1_UDB09_ST", chip::kReplyline,
               [this] { return b_.cmdResp.level() ? chip::kSignalBit : 0U; }),
      stored("CYREG_B1_UDB09_MSK", chip::kReplylineMask, replylineMask_),
      // Replyline's interrupt output and the bit clock's aux bits lead
      // nowhere on this board; the byte is only kept.
      sharedAux(kReplylineAux, auxB1U09_, [](std::uint8_t) {}),
      // Radio port receive shifter and bit counter.
      stored("CYREG_B1_UDB10_D0", chip::kRadioRxD0, rxD0_),
      stored("CYREG_B1_UDB10_D1", chip::kRadioRxD1, rxD1_),
      // A read takes the oldest byte out of the FIFO.
      readOnly(
          "CYREG_B1_UDB10_F0", chip::kRadioRxFifo, [this] { return b_.radioRx.readFifo(); },
          [this] { return b_.radioRx.peekFifo(); }),
      readWrite(
          "CYREG_B1_UDB10_MSK", chip::kRadioRxPeriod, [this] { return b_.radioRx.period(); },
          [this](std::uint32_t v) { b_.radioRx.setPeriod(low(v)); }),
      readWrite(
          "CYREG_B1_UDB10_ACTL", chip::kRadioRxShifterAux, [this] { return auxB1U10_; },
          [this](std::uint32_t v) {
            auxB1U10_ = low(v);
            b_.radioRx.setShifterAux(auxB1U10_);
          }),
  });
}

}  // namespace tw::board
