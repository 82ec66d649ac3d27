/*
 * Puts the registers of the digital blocks on the bus and connects each one to the model that does
 * the work. The constructor declares the whole table. Most entries forward reads and writes to a
 * transmitter, the receiver or a signal line through b_, and the bytes whose value has to be read
 * back from here are kept in members of this class. Three auxiliary control bytes serve more than
 * one block, so their accesses are also reported to the shared register watch before they take
 * effect. The field tables at the top describe bits that several registers have in common.
 */
#include "tw/board/periph_udb.h"

#include "tw/board/chip.h"

namespace tw::board {

namespace {
// The handlers that sharedAux makes hold a reference to the SharedRegister they are given. This
// constant and the two after it therefore have to stay at namespace scope: a local one would be
// gone by the time the first access arrives.
constexpr SharedRegister kRadioTxAux{chip::kRadioTxAux, "CYREG_B1_UDB08_ACTL",
                                     "the radio port's transmitter and CmdControl"};
constexpr SharedRegister kRadioRxStatusAux{
    chip::kRadioRxStatusAux, "CYREG_B0_UDB09_ACTL",
    "the radio port's receive status, Nodlamp and the host port's bit clock"};
constexpr SharedRegister kReplylineAux{chip::kReplylineAux, "CYREG_B1_UDB09_ACTL",
                                       "Replyline and the radio port's bit clock"};

// Register values travel as 32-bit words while these registers are one byte wide, so the upper
// bits of a written word are dropped: 0x1FF is taken as 0xFF.
constexpr std::uint8_t low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// The fields several registers share.
const std::vector<Field> kTxStatusBits = {
    {"TX_COMPLETE", TxPort::kComplete, "the byte written last has left the shifter"},
    {"FIFO_EMPTY", TxPort::kFifoEmpty, "no byte waits in the FIFO"},
    {"FIFO_FULL", TxPort::kFifoFull, "4 bytes wait in the FIFO"},
};
// FIFO_CLEAR acts as a level, not as a strobe. TxPort::setAux empties the FIFO when the bit is
// written, and TxPort::writeFifo throws bytes away for as long as it stays set. A character
// already in the shifter is still sent to its end.
const std::vector<Field> kTxAuxBits = {
    {"FIFO_CLEAR", TxPort::kAuxFifoClear, "while set the FIFO is emptied and takes no byte"},
    {"INT_ENABLE", TxPort::kAuxIntEnable, "the status interrupt may be requested"},
};
const std::vector<Field> kRxStatusBits = {
    {"FRAMING_ERROR", RadioRx::kFramingError, "a character ended without its stop bit", Access::ReadToClear},
    {"NOISE_OR_OVERRUN", RadioRx::kNoiseOrOverrun,
     "a character was spoilt on the line, or came with the FIFO full", Access::ReadToClear},
    {"BYTE_WAITING", RadioRx::kByteWaiting, "a byte waits in the receive FIFO", Access::ReadOnly},
};
// Builds the fields of an interrupt mask register from those of its status register, so that a bit
// has the same name and position in both; TxPort::updateRequest simply ANDs the two bytes. The
// access kind is left behind on purpose: ReadToClear is true of the receive status bits but not of
// the mask bits, which are plain storage.
std::vector<Field> maskOf(const std::vector<Field>& status) {
  std::vector<Field> bits;
  bits.reserve(status.size());
  for (const Field& f : status) {
    bits.push_back({f.name, f.mask, "set: that status bit requests the interrupt"});
  }
  return bits;
}
const std::vector<Field> kData = {{"DATA", 0xFFU, "the byte"}};
// With D0 = 6 a bit lasts 8 ticks. TxPort::startChar copies the bit time into the character it
// starts, so a new value applies from the next character on and never bends one under way.
const std::vector<Field> kPeriodD0 = {{"D0", 0xFFU, "a bit lasts D0 + 2 ticks of the port's clock"}};
// The division drops its remainder. With D0 = 6, D1 = 79 gives 80 / 8 = 10 bits, one low bit more
// than the start and data bits, while D1 = 78 gives 79 / 8 = 9 and an ordinary frame. A smaller D1
// is raised to 9 bits by TxPort::frameBits.
const std::vector<Field> kPeriodD1 = {
    {"D1", 0xFFU,
     "a character's bits before the stop bit last D1 + 1 ticks: (D1 + 1) / (D0 + 2) bits, "
     "at least 9; more hold the line low as a break"}};
}  // namespace

// Needs no instance, which lets Peripherals::sharedRegisters join this list with the clock tree's.
// A register passed to sharedAux below belongs in this list as well.
std::vector<SharedRegister> UdbRegisters::sharedRegisters() {
  return {kRadioTxAux, kRadioRxStatusAux, kReplylineAux};
}

// The handlers declared here capture `this`, and the shared ones also a reference to an auxiliary
// member, so the object must stay at its address for as long as the registers can be accessed.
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
    // The member passed as `byte` is the register's storage, and `apply` hands a new value on to
    // the one block that acts on it. Bits that no block uses are still kept and read back.
    Register r = readWrite(
        reg.name, reg.addr,
        [this, &reg, &byte] {
          // The watch is given the same value as the reader, which is what it needs to judge a
          // write that follows.
          shared_.read(reg, byte);
          return std::uint32_t{byte};
        },
        [this, &reg, &byte, apply = std::move(apply)](std::uint32_t v) {
          // The order is report, store, act. The watch hears of the write while the old byte is
          // still in place, and `apply` comes last because it can have effects at once:
          // TxPort::setAux ends by working out the interrupt request again.
          shared_.written(reg, low(v));
          byte = low(v);
          apply(byte);
        });
    // A peek goes round the watch. If it were reported like a read, looking at the register from
    // outside would count as the first half of a read-modify-write by the program.
    r.peek = [&byte] { return std::uint32_t{byte}; };
    return r;
  };
  // The radio port's transmitter has no interrupt in this list because Peripherals builds it with
  // std::nullopt for its number; TxPort then tracks its request but pulses nothing.
  describe({"UDB",
            "the digital blocks the design places: the serial ports' transmitters, bit clocks and receiver, "
            "and the signal registers CmdControl, Replyline and Nodlamp",
            {{"RADIO_RX", chip::kRadioRxIrq, "the radio port's receive status"},
             {"HOST_TX", chip::kHostTxIrq, "the host port's transmit status"}}});
  // The entries are grouped by hardware block, not by serial port. B0_UDB09, for one, holds the
  // host port's bit clock, the radio port's receive status and Nodlamp, so neighbours in the table
  // can belong to different ports.
  declare({
      // Host port transmitter.
      writeOnly("CYREG_B0_UDB08_F0", chip::kHostTxFifo,
                [this](std::uint32_t v) { b_.hostTx.writeFifo(low(v)); })
          .about(
              "host port transmit FIFO: a byte written is queued to send (one written while 4 wait is lost)",
              kData),
      readOnly("CYREG_B0_UDB08_ST", chip::kHostTxStatus, [this] { return b_.hostTx.status(); })
          .about("host port transmitter status", kTxStatusBits),
      readWrite(
          "CYREG_B0_UDB08_MSK", chip::kHostTxMask, [this] { return b_.hostTx.mask(); },
          [this](std::uint32_t v) { b_.hostTx.setMask(low(v)); })
          .about("host port transmitter status interrupt mask", maskOf(kTxStatusBits)),
      readWrite(
          "CYREG_B0_UDB08_ACTL", chip::kHostTxAux, [this] { return auxB0U08_; },
          [this](std::uint32_t v) {
            // This byte serves the host transmitter alone, so it needs no report to the watch. It
            // is stored whole for reading back before the port acts on it.
            auxB0U08_ = low(v);
            b_.hostTx.setAux(auxB0U08_);
          })
          .about("host port transmitter auxiliary control", kTxAuxBits),
      // Host bit clock, radio port receive status, Nodlamp.
      readWrite(
          "CYREG_B0_UDB09_D0", chip::kHostBitClockD0, [this] { return b_.hostTx.periodD0(); },
          [this](std::uint32_t v) { b_.hostTx.setPeriodD0(low(v)); })
          .about("host port bit clock: the bit period", kPeriodD0),
      readWrite(
          "CYREG_B0_UDB09_D1", chip::kHostBitClockD1, [this] { return b_.hostTx.periodD1(); },
          [this](std::uint32_t v) { b_.hostTx.setPeriodD1(low(v)); })
          .about("host port bit clock: the frame period", kPeriodD1),
      // A read clears the error bits it returns.
      readToClear(
          "CYREG_B0_UDB09_ST", chip::kRadioRxStatus, [this] { return b_.radioRx.readStatus(); },
          [this] { return b_.radioRx.peekStatus(); })
          .about("radio port receiver status", kRxStatusBits),
      readWrite(
          "CYREG_B0_UDB09_CTL", chip::kNodlamp, [this] { return nodlamp_; },
          [this](std::uint32_t v) {
            // The whole byte is kept for reading back, but kSignalBit alone decides the LED level.
            // A write that leaves this bit as it was asks for the same level again.
            nodlamp_ = low(v);
            b_.ackLed.set((v & chip::kSignalBit) != 0, sched_.now());
          })
          .about("Nodlamp control register",
                 {{"ACKLED", chip::kSignalBit, "drives the LED pin ACKLed, P2[1]"}}),
      readWrite(
          "CYREG_B0_UDB09_MSK", chip::kRadioRxMask, [this] { return b_.radioRx.mask(); },
          [this](std::uint32_t v) { b_.radioRx.setMask(low(v)); })
          .about("radio port receiver status interrupt mask", maskOf(kRxStatusBits)),
      sharedAux(kRadioRxStatusAux, auxB0U09_, [this](std::uint8_t v) { b_.radioRx.setStatusAux(v); })
          .about(
              "auxiliary control of the radio port's receive status, Nodlamp and the host port's bit clock",
              {{"RX_INT_ENABLE", RadioRx::kAuxIntEnable, "the receive status interrupt may be requested"}}),
      // Radio port transmitter, CmdControl.
      writeOnly("CYREG_B1_UDB08_F0", chip::kRadioTxFifo,
                [this](std::uint32_t v) { b_.radioTx.writeFifo(low(v)); })
          .about(
              "radio port transmit FIFO: a byte written is queued to send (one written while 4 wait is lost)",
              kData),
      readOnly("CYREG_B1_UDB08_ST", chip::kRadioTxStatus, [this] { return b_.radioTx.status(); })
          .about("radio port transmitter status", kTxStatusBits),
      readWrite(
          "CYREG_B1_UDB08_CTL", chip::kCmdControl, [this] { return cmdControl_; },
          [this](std::uint32_t v) {
            // Stored before the line moves, so whatever the level change sets off finds the
            // register up to date. A high level matters to the radio module: it abandons a command
            // frame under way.
            cmdControl_ = low(v);
            b_.cmdPin.set((v & chip::kSignalBit) != 0, sched_.now());
          })
          .about("CmdControl control register",
                 {{"CMD_PIN", chip::kSignalBit, "drives the module's command line Cmd_pin, P15[1]"}}),
      readWrite(
          "CYREG_B1_UDB08_MSK", chip::kRadioTxMask, [this] { return b_.radioTx.mask(); },
          [this](std::uint32_t v) { b_.radioTx.setMask(low(v)); })
          .about("radio port transmitter status interrupt mask (its interrupt is wired to nothing)",
                 maskOf(kTxStatusBits)),
      sharedAux(kRadioTxAux, auxB1U08_, [this](std::uint8_t v) { b_.radioTx.setAux(v); })
          .about("auxiliary control of the radio port's transmitter and CmdControl", kTxAuxBits),
      // Radio bit clock, Replyline.
      readWrite(
          "CYREG_B1_UDB09_D0", chip::kRadioBitClockD0, [this] { return b_.radioTx.periodD0(); },
          [this](std::uint32_t v) { b_.radioTx.setPeriodD0(low(v)); })
          .about("radio port transmitter bit clock: the bit period", kPeriodD0),
      readWrite(
          "CYREG_B1_UDB09_D1", chip::kRadioBitClockD1, [this] { return b_.radioTx.periodD1(); },
          [this](std::uint32_t v) { b_.radioTx.setPeriodD1(low(v)); })
          .about("radio port transmitter bit clock: the frame period", kPeriodD1),
      readOnly("CYREG_B1_UDB09_ST", chip::kReplyline,
               [this] { return b_.cmdResp.level() ? chip::kSignalBit : 0U; })
          .about("Replyline status register",
                 {{"CMDRESP", chip::kSignalBit, "the level of the module's answer line CmdResp, P15[3]"}}),
      stored("CYREG_B1_UDB09_MSK", chip::kReplylineMask, replylineMask_)
          .about("Replyline status interrupt mask: kept, its interrupt leads nowhere"),
      // Replyline's interrupt output and the bit clock's aux bits lead
      // nowhere on this board; the byte is only kept.
      sharedAux(kReplylineAux, auxB1U09_, [](std::uint8_t) {})
          .about("auxiliary control of Replyline and the radio port's bit clock: kept, it leads nowhere"),
      // Radio port receive shifter and bit counter.
      stored("CYREG_B1_UDB10_D0", chip::kRadioRxD0, rxD0_)
          .about("radio port receive shifter data register 0: kept, the receiver does not use it"),
      stored("CYREG_B1_UDB10_D1", chip::kRadioRxD1, rxD1_)
          .about("radio port receive shifter data register 1: kept, the receiver does not use it"),
      // A read takes the oldest byte out of the FIFO.
      readOnly(
          "CYREG_B1_UDB10_F0", chip::kRadioRxFifo, [this] { return b_.radioRx.readFifo(); },
          [this] { return b_.radioRx.peekFifo(); })
          .about("radio port receive FIFO: a read takes the oldest byte out (0 when it is empty)",
                 {{"DATA", 0xFFU, "the oldest byte received", std::nullopt, true}}),
      readWrite(
          "CYREG_B1_UDB10_MSK", chip::kRadioRxPeriod, [this] { return b_.radioRx.period(); },
          [this](std::uint32_t v) { b_.radioRx.setPeriod(low(v)); })
          .about("radio port receiver bit counter period: how a character is taken",
                 {{"SAMPLE", 0x0FU, "each bit is sampled SAMPLE + 3 ticks of 16 after its start"},
                  {"DATA_BITS", 0x70U, "data bits less one"}}),
      readWrite(
          "CYREG_B1_UDB10_ACTL", chip::kRadioRxShifterAux, [this] { return auxB1U10_; },
          [this](std::uint32_t v) {
            // Like the host transmitter's auxiliary byte, this one has a single user and is stored
            // without a report to the watch.
            auxB1U10_ = low(v);
            b_.radioRx.setShifterAux(auxB1U10_);
          })
          .about("radio port receive shifter auxiliary control",
                 {{"FIFO_CLEAR", RadioRx::kAuxFifoClear, "while set the FIFO is emptied and takes no byte"},
                  {"COUNTER_RUN", RadioRx::kAuxCounterRuns,
                   "the bit counter runs: the receiver takes characters"}}),
  });
}

}  // namespace tw::board
