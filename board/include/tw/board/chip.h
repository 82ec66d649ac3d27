// The board's own description of the chip it models: where memory and the
// device registers are, which interrupt each block raises, which clock
// divider drives it. Written from the chip's facts (the Cortex-M3's system
// control space at its architectural addresses, the memory map of this part,
// the design's block placement), never from the firmware's headers, so that a
// slip in the firmware's register map shows as a firmware that does not work
// here. A test compares the two maps entry by entry.
#pragma once

#include <cstdint>

namespace tw::board::chip {

// ------------------------------------------------------------ memory map
inline constexpr std::uint32_t kFlashBase = 0x00000000U;
inline constexpr std::uint32_t kFlashSize = 0x00040000U;  // 256 KB
inline constexpr std::uint32_t kSramBase = 0x1FFF8000U;
inline constexpr std::uint32_t kSramSize = 0x00010000U;  // 64 KB, up to 0x20007FFF
inline constexpr std::uint32_t kPeriphBase = 0x40000000U;
inline constexpr std::uint32_t kPeriphSize = 0x00020000U;
inline constexpr std::uint32_t kScsBase = 0xE000E000U;  // the system control space
inline constexpr std::uint32_t kScsSize = 0x00001000U;

// An address range that one device model answers. Inside it, an access that
// no register takes is a stray access; outside every window, a bus fault.
struct Window {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  constexpr bool holds(std::uint32_t addr) const { return addr - base < size; }
  constexpr bool within(const Window& outer) const {
    return base >= outer.base && size <= outer.size && base - outer.base <= outer.size - size;
  }
};

// ------------------------------------------------------- digital blocks
// Each digital block of the part (bank 0 or 1, block 0 to 15) owns a
// 16-byte slot; every slot has the same eight byte registers.
inline constexpr std::uint32_t kUdbBase = 0x40010000U;
inline constexpr std::uint32_t kUdbBankStride = 0x1000U;
inline constexpr std::uint32_t kUdbSlotSize = 0x10U;

enum class UdbReg : std::uint32_t {
  D0 = 0x0,  // data registers: the bit-clock and shifter constants
  D1 = 0x1,
  F0 = 0x2,  // FIFO: input of a transmitter, output of a receiver
  F1 = 0x3,
  Status = 0x4,
  Control = 0x5,
  Mask = 0x6,  // status interrupt mask, or a counter's period
  AuxControl = 0x7,
};

struct UdbBlock {
  std::uint32_t bank = 0;
  std::uint32_t block = 0;
  constexpr std::uint32_t base() const { return kUdbBase + bank * kUdbBankStride + block * kUdbSlotSize; }
  constexpr Window slot() const { return {base(), kUdbSlotSize}; }
  constexpr std::uint32_t reg(UdbReg r) const { return base() + static_cast<std::uint32_t>(r); }
};

// The blocks the design places, by what they carry.
inline constexpr UdbBlock kHostTxBlock{0, 8};    // host transmitter: shifter and status
inline constexpr UdbBlock kHostClkBlock{0, 9};   // host bit clock, radio receive status, Nodlamp
inline constexpr UdbBlock kRadioTxBlock{1, 8};   // radio transmitter: shifter and status, CmdControl
inline constexpr UdbBlock kRadioClkBlock{1, 9};  // radio bit clock, Replyline
inline constexpr UdbBlock kRadioRxBlock{1, 10};  // radio receive shifter and bit counter
inline constexpr UdbBlock kUdbBlocks[] = {kHostTxBlock, kHostClkBlock, kRadioTxBlock, kRadioClkBlock,
                                          kRadioRxBlock};

// Host port transmitter.
inline constexpr std::uint32_t kHostTxFifo = kHostTxBlock.reg(UdbReg::F0);
inline constexpr std::uint32_t kHostTxStatus = kHostTxBlock.reg(UdbReg::Status);
inline constexpr std::uint32_t kHostTxMask = kHostTxBlock.reg(UdbReg::Mask);
inline constexpr std::uint32_t kHostTxAux = kHostTxBlock.reg(UdbReg::AuxControl);
inline constexpr std::uint32_t kHostBitClockD0 = kHostClkBlock.reg(UdbReg::D0);
inline constexpr std::uint32_t kHostBitClockD1 = kHostClkBlock.reg(UdbReg::D1);
// Radio port receive status and the LED register share the host bit
// clock's block, and with it one auxiliary control byte.
inline constexpr std::uint32_t kRadioRxStatus = kHostClkBlock.reg(UdbReg::Status);
inline constexpr std::uint32_t kNodlamp = kHostClkBlock.reg(UdbReg::Control);
inline constexpr std::uint32_t kRadioRxMask = kHostClkBlock.reg(UdbReg::Mask);
inline constexpr std::uint32_t kRadioRxStatusAux = kHostClkBlock.reg(UdbReg::AuxControl);
// Radio port transmitter, with CmdControl in its block.
inline constexpr std::uint32_t kRadioTxFifo = kRadioTxBlock.reg(UdbReg::F0);
inline constexpr std::uint32_t kRadioTxStatus = kRadioTxBlock.reg(UdbReg::Status);
inline constexpr std::uint32_t kCmdControl = kRadioTxBlock.reg(UdbReg::Control);
inline constexpr std::uint32_t kRadioTxMask = kRadioTxBlock.reg(UdbReg::Mask);
inline constexpr std::uint32_t kRadioTxAux = kRadioTxBlock.reg(UdbReg::AuxControl);
// Radio bit clock, with Replyline in its block.
inline constexpr std::uint32_t kRadioBitClockD0 = kRadioClkBlock.reg(UdbReg::D0);
inline constexpr std::uint32_t kRadioBitClockD1 = kRadioClkBlock.reg(UdbReg::D1);
inline constexpr std::uint32_t kReplyline = kRadioClkBlock.reg(UdbReg::Status);
inline constexpr std::uint32_t kReplylineMask = kRadioClkBlock.reg(UdbReg::Mask);
inline constexpr std::uint32_t kReplylineAux = kRadioClkBlock.reg(UdbReg::AuxControl);
// Of CmdControl and Nodlamp bit 0 drives the pin; Replyline's bit 0 is the
// sampled level of its pin, and its other bits read 0.
inline constexpr std::uint8_t kSignalBit = 0x01U;
// Radio receive shifter and its bit counter.
inline constexpr std::uint32_t kRadioRxD0 = kRadioRxBlock.reg(UdbReg::D0);
inline constexpr std::uint32_t kRadioRxD1 = kRadioRxBlock.reg(UdbReg::D1);
inline constexpr std::uint32_t kRadioRxFifo = kRadioRxBlock.reg(UdbReg::F0);
inline constexpr std::uint32_t kRadioRxPeriod = kRadioRxBlock.reg(UdbReg::Mask);
inline constexpr std::uint32_t kRadioRxShifterAux = kRadioRxBlock.reg(UdbReg::AuxControl);

// ------------------------------------------- clocks, power, PLL, pin interrupts
// The system area below the digital blocks.
inline constexpr std::uint32_t kSysBase = 0x40004000U;

// Digital clock dividers: a 16-bit divide value less one in the low half of
// one word per divider.
inline constexpr unsigned kClockDividers = 3;
inline constexpr Window kDividerWindow{kSysBase + 0x080U, 4U * kClockDividers};
constexpr std::uint32_t clockDivider(unsigned index) { return kDividerWindow.base + 4U * index; }
// The dividers the design uses, by index.
inline constexpr unsigned kClock1 = 0;      // Clock_1, for no block of this board
inline constexpr unsigned kHostClock = 1;   // the host port's clock
inline constexpr unsigned kRadioClock = 2;  // the radio port's clock

// Clock enables, one bit per divider (bit n for divider n), in the active
// and the standby power mode.
inline constexpr Window kPowerModeWindow{kSysBase + 0x100U, 0x20U};
inline constexpr std::uint32_t kActiveEnables = kPowerModeWindow.base + 0x02U;
inline constexpr std::uint32_t kStandbyEnables = kPowerModeWindow.base + 0x12U;
constexpr std::uint8_t clockEnableBit(unsigned index) { return static_cast<std::uint8_t>(1U << index); }

// PLL: bit 0 of its configuration enables it, bit 0 of its status is the
// lock.
inline constexpr Window kPllWindow{kSysBase + 0x200U, 0x08U};
inline constexpr std::uint32_t kPllConfig = kPllWindow.base;
inline constexpr std::uint32_t kPllStatus = kPllWindow.base + 0x04U;
inline constexpr std::uint8_t kPllEnable = 0x01U;
inline constexpr std::uint8_t kPllLocked = 0x01U;

// Master clock select: 0 the internal oscillator, 1 the PLL.
inline constexpr Window kMasterClockWindow{kSysBase + 0x208U, 0x04U};
inline constexpr std::uint32_t kMasterClock = kMasterClockWindow.base;
inline constexpr std::uint8_t kMasterClockPll = 0x01U;

// Pin interrupt unit of port 15: an interrupt type byte per pin, then the
// latched edge flags, which a read returns and clears.
inline constexpr Window kPicu15Window{kSysBase + 0x5F0U, 0x10U};
constexpr std::uint32_t picu15IntType(unsigned pin) { return kPicu15Window.base + pin; }
inline constexpr std::uint32_t kPicu15Status = kPicu15Window.base + 0x08U;
inline constexpr std::uint8_t kIntTypeRising = 0x01U;
inline constexpr std::uint8_t kIntTypeFalling = 0x02U;

// ----------------------------------------------------------------- pins
// The external event input ExIsr is P15[2], watched by port 15's unit.
inline constexpr unsigned kExIsrPort = 15;
inline constexpr unsigned kExIsrPin = 2;

// ------------------------------------------- interrupt controller (ARMv7-M)
inline constexpr std::uint32_t kNvicSetEnable = 0xE000E100U;
inline constexpr std::uint32_t kNvicClearEnable = 0xE000E180U;
inline constexpr std::uint32_t kNvicSetPending = 0xE000E200U;
inline constexpr std::uint32_t kNvicClearPending = 0xE000E280U;
inline constexpr std::uint32_t kNvicActive = 0xE000E300U;
inline constexpr std::uint32_t kNvicPriority0 = 0xE000E400U;  // one byte per interrupt
inline constexpr std::uint32_t kVectorTableOffset = 0xE000ED08U;
// SysTick: control and status, reload, current value, calibration.
inline constexpr std::uint32_t kSysTickBase = 0xE000E010U;
inline constexpr std::uint32_t kSysTickSize = 0x10U;
inline constexpr std::uint32_t kSysTickCsr = kSysTickBase;
inline constexpr std::uint32_t kSysTickRvr = kSysTickBase + 0x4U;
inline constexpr std::uint32_t kSysTickCvr = kSysTickBase + 0x8U;
inline constexpr std::uint32_t kSysTickCalib = kSysTickBase + 0xCU;
// The system control block, up to the auxiliary fault status.
inline constexpr std::uint32_t kScbBase = 0xE000ED00U;
inline constexpr std::uint32_t kScbSize = 0x40U;
inline constexpr std::uint32_t kCpuid = kScbBase;
inline constexpr std::uint32_t kIcsr = kScbBase + 0x04U;
inline constexpr std::uint32_t kAircr = kScbBase + 0x0CU;
inline constexpr std::uint32_t kScr = kScbBase + 0x10U;
inline constexpr std::uint32_t kCcr = kScbBase + 0x14U;
inline constexpr std::uint32_t kShpr1 = kScbBase + 0x18U;  // memory management, bus and usage faults
// System handler priority register 2: SVCall's priority in its top byte.
inline constexpr std::uint32_t kShpr2 = 0xE000ED1CU;
inline constexpr std::uint32_t kShpr3 = kScbBase + 0x20U;  // PendSV, SysTick
inline constexpr std::uint32_t kShcsr = kScbBase + 0x24U;
inline constexpr std::uint32_t kCfsr = kScbBase + 0x28U;
inline constexpr std::uint32_t kHfsr = kScbBase + 0x2CU;
inline constexpr std::uint32_t kDfsr = kScbBase + 0x30U;
inline constexpr std::uint32_t kMmfar = kScbBase + 0x34U;
inline constexpr std::uint32_t kBfar = kScbBase + 0x38U;
inline constexpr std::uint32_t kAfsr = kScbBase + 0x3CU;

inline constexpr unsigned kIrqCount = 32;        // interrupts 0 to 31
inline constexpr unsigned kFirstIrqVector = 16;  // after the 16 system exceptions
inline constexpr unsigned kPriorityBits = 3;     // implemented, at the top of each byte
inline constexpr unsigned kPriorityShift = 8 - kPriorityBits;
constexpr std::uint32_t nvicPriority(unsigned irq) { return kNvicPriority0 + irq; }
constexpr std::uint32_t irqBit(unsigned irq) { return 1U << irq; }

// The interrupts the design wires.
inline constexpr unsigned kRadioRxIrq = 0;  // the radio port's receive status
inline constexpr unsigned kHostTxIrq = 1;   // the host port's transmit status
inline constexpr unsigned kExIsrIrq = 12;   // port 15's pin interrupt unit

// --------------------------------------------------------- consistency
static_assert(kUdbBase >= kPicu15Window.base + kPicu15Window.size, "the system area lies below the blocks");
static_assert(kRadioRxBlock.slot().within(Window{kPeriphBase, kPeriphSize}));
static_assert(kDividerWindow.within(Window{kPeriphBase, kPeriphSize}));
static_assert(kPllWindow.base + kPllWindow.size == kMasterClockWindow.base);
static_assert(kExIsrIrq < kIrqCount && kRadioRxIrq < kIrqCount && kHostTxIrq < kIrqCount);
static_assert(nvicPriority(kIrqCount - 1) < kVectorTableOffset);
static_assert(kVectorTableOffset == kScbBase + 0x08U && kShpr2 == kScbBase + 0x1CU);
static_assert(kAfsr + 4 == kScbBase + kScbSize && kSysTickBase + kSysTickSize <= kNvicSetEnable);

}  // namespace tw::board::chip
