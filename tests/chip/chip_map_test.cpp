// The firmware's register map against the board's own description of the
// chip, entry by entry: both are written from the same chip facts, and a slip
// in either shows here with the names of both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "regmap.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"
#include "tw/board/nvic.h"
#include "tw/board/periph_serial.h"
#include "tw/board/time.h"

namespace {

namespace chip = tw::board::chip;
using chip::UdbReg;
using tw::board::RadioRx;
using tw::board::TxPort;

// One comparison: the firmware's value and the board's, each beside its source spelling. Both are
// widened to 64 bits so that addresses, masks, counts and frequencies fit one table whatever their
// own types. fwName is more than a label, since the later tests use it as the key that ties a row
// to a definition in the map or to a register in a model's table.
struct Row {
  const char* fwName;
  std::uint64_t fw;
  const char* boardName;
  std::uint64_t board;
};

// One row: the firmware's symbol and the board's expression, each with its
// spelling.
#define TW_ROW(fw, board) \
  Row { #fw, static_cast < std::uint64_t>(fw), #board, static_cast < std::uint64_t>(board) }

// Gives the register's offset within a slot as a plain number, for the rows that check the slot
// layout itself. The rows for registers of particular blocks use reg() instead, which gives a full
// address.
std::uint32_t udbOffset(UdbReg r) { return static_cast<std::uint32_t>(r); }

// Hands out the one table that all three tests work from. It is built on the first call and the
// same object is returned each time; callers rely on this when they take begin() and end() from
// separate calls, which would not belong together if each call returned a new vector.
const std::vector<Row>& rows() {
  // Coverage is counted by symbol, so each alias needs its own row even where the address is
  // already compared. Several do share one register because functions share a slot: the auxiliary
  // control behind kRadioRxStatusAux serves the radio's receive status, the host's bit clock and
  // Nodlamp. Some board values are derived: the highest interrupt number is the count minus one,
  // and the highest priority is all priority bits set, so three bits would give (1 << 3) - 1 = 7.
  static const std::vector<Row> kRows = {
      // Memory map and bus clock.
      TW_ROW(CYDEV_FLASH_BASE, chip::kFlashBase),
      TW_ROW(CYDEV_FLASH_SIZE, chip::kFlashSize),
      TW_ROW(CYDEV_SRAM_BASE, chip::kSramBase),
      TW_ROW(CYDEV_SRAM_SIZE, chip::kSramSize),
      TW_ROW(CYDEV_PERIPH_BASE, chip::kPeriphBase),
      TW_ROW(CYDEV_PERIPH_SIZE, chip::kPeriphSize),
      TW_ROW(CYDEV_SCS_BASE, chip::kScsBase),
      TW_ROW(CYDEV_SCS_SIZE, chip::kScsSize),
      TW_ROW(BCLK__BUS_CLK__HZ, tw::board::kBusHz),
      TW_ROW(cydelay_freq_khz, tw::board::kCyclesPerMs),

      // Digital block slots.
      TW_ROW(CYDEV_UDB_BASE, chip::kUdbBase),
      TW_ROW(CYDEV_UDB_BANK_STRIDE, chip::kUdbBankStride),
      TW_ROW(CYDEV_UDB_STRIDE, chip::kUdbSlotSize),
      TW_ROW(CYDEV_UDB_D0, udbOffset(UdbReg::D0)),
      TW_ROW(CYDEV_UDB_D1, udbOffset(UdbReg::D1)),
      TW_ROW(CYDEV_UDB_F0, udbOffset(UdbReg::F0)),
      TW_ROW(CYDEV_UDB_F1, udbOffset(UdbReg::F1)),
      TW_ROW(CYDEV_UDB_ST, udbOffset(UdbReg::Status)),
      TW_ROW(CYDEV_UDB_CTL, udbOffset(UdbReg::Control)),
      TW_ROW(CYDEV_UDB_MSK, udbOffset(UdbReg::Mask)),
      TW_ROW(CYDEV_UDB_ACTL, udbOffset(UdbReg::AuxControl)),

      // The device registers of the five blocks in use.
      TW_ROW(CYREG_B0_UDB08_D0, chip::kHostTxBlock.reg(UdbReg::D0)),
      TW_ROW(CYREG_B0_UDB08_D1, chip::kHostTxBlock.reg(UdbReg::D1)),
      TW_ROW(CYREG_B0_UDB08_F0, chip::kHostTxFifo),
      TW_ROW(CYREG_B0_UDB08_ST, chip::kHostTxStatus),
      TW_ROW(CYREG_B0_UDB08_CTL, chip::kHostTxBlock.reg(UdbReg::Control)),
      TW_ROW(CYREG_B0_UDB08_MSK, chip::kHostTxMask),
      TW_ROW(CYREG_B0_UDB08_ACTL, chip::kHostTxAux),
      TW_ROW(CYREG_B0_UDB09_D0, chip::kHostBitClockD0),
      TW_ROW(CYREG_B0_UDB09_D1, chip::kHostBitClockD1),
      TW_ROW(CYREG_B0_UDB09_F0, chip::kHostClkBlock.reg(UdbReg::F0)),
      TW_ROW(CYREG_B0_UDB09_ST, chip::kRadioRxStatus),
      TW_ROW(CYREG_B0_UDB09_CTL, chip::kNodlamp),
      TW_ROW(CYREG_B0_UDB09_MSK, chip::kRadioRxMask),
      TW_ROW(CYREG_B0_UDB09_ACTL, chip::kRadioRxStatusAux),
      TW_ROW(CYREG_B1_UDB08_D0, chip::kRadioTxBlock.reg(UdbReg::D0)),
      TW_ROW(CYREG_B1_UDB08_D1, chip::kRadioTxBlock.reg(UdbReg::D1)),
      TW_ROW(CYREG_B1_UDB08_F0, chip::kRadioTxFifo),
      TW_ROW(CYREG_B1_UDB08_ST, chip::kRadioTxStatus),
      TW_ROW(CYREG_B1_UDB08_CTL, chip::kCmdControl),
      TW_ROW(CYREG_B1_UDB08_MSK, chip::kRadioTxMask),
      TW_ROW(CYREG_B1_UDB08_ACTL, chip::kRadioTxAux),
      TW_ROW(CYREG_B1_UDB09_D0, chip::kRadioBitClockD0),
      TW_ROW(CYREG_B1_UDB09_D1, chip::kRadioBitClockD1),
      TW_ROW(CYREG_B1_UDB09_F0, chip::kRadioClkBlock.reg(UdbReg::F0)),
      TW_ROW(CYREG_B1_UDB09_ST, chip::kReplyline),
      TW_ROW(CYREG_B1_UDB09_CTL, chip::kRadioClkBlock.reg(UdbReg::Control)),
      TW_ROW(CYREG_B1_UDB09_MSK, chip::kReplylineMask),
      TW_ROW(CYREG_B1_UDB09_ACTL, chip::kReplylineAux),
      TW_ROW(CYREG_B1_UDB10_D0, chip::kRadioRxD0),
      TW_ROW(CYREG_B1_UDB10_D1, chip::kRadioRxD1),
      TW_ROW(CYREG_B1_UDB10_F0, chip::kRadioRxFifo),
      TW_ROW(CYREG_B1_UDB10_ST, chip::kRadioRxBlock.reg(UdbReg::Status)),
      TW_ROW(CYREG_B1_UDB10_CTL, chip::kRadioRxBlock.reg(UdbReg::Control)),
      TW_ROW(CYREG_B1_UDB10_MSK, chip::kRadioRxPeriod),
      TW_ROW(CYREG_B1_UDB10_ACTL, chip::kRadioRxShifterAux),

      // Clocks, power modes, PLL, master clock, pin interrupts.
      TW_ROW(CYDEV_SYS_BASE, chip::kSysBase),
      TW_ROW(CYREG_CLKDIST_DCFG0_CFG0, chip::clockDivider(0)),
      TW_ROW(CYREG_CLKDIST_DCFG1_CFG0, chip::clockDivider(1)),
      TW_ROW(CYREG_CLKDIST_DCFG2_CFG0, chip::clockDivider(2)),
      TW_ROW(CYREG_PM_ACT_CFG2, chip::kActiveEnables),
      TW_ROW(CYREG_PM_STBY_CFG2, chip::kStandbyEnables),
      TW_ROW(CYREG_FASTCLK_PLL_CFG0, chip::kPllConfig),
      TW_ROW(CYREG_FASTCLK_PLL_SR, chip::kPllStatus),
      TW_ROW(CY_PLL_CFG0_ENABLE, chip::kPllEnable),
      TW_ROW(CY_PLL_SR_LOCK, chip::kPllLocked),
      TW_ROW(CYREG_CLKDIST_MSTR0, chip::kMasterClock),
      TW_ROW(CY_CLKDIST_MSTR0_PLL, chip::kMasterClockPll),
      TW_ROW(CYREG_PICU15_BASE, chip::kPicu15Window.base),
      TW_ROW(CYREG_PICU15_INTTYPE0, chip::picu15IntType(0)),
      TW_ROW(CYREG_PICU15_INTTYPE1, chip::picu15IntType(1)),
      TW_ROW(CYREG_PICU15_INTTYPE2, chip::picu15IntType(2)),
      TW_ROW(CYREG_PICU15_INTTYPE3, chip::picu15IntType(3)),
      TW_ROW(CYREG_PICU15_INTTYPE4, chip::picu15IntType(4)),
      TW_ROW(CYREG_PICU15_INTTYPE5, chip::picu15IntType(5)),
      TW_ROW(CYREG_PICU15_INTTYPE6, chip::picu15IntType(6)),
      TW_ROW(CYREG_PICU15_INTTYPE7, chip::picu15IntType(7)),
      TW_ROW(CYREG_PICU15_INTSTAT, chip::kPicu15Status),
      TW_ROW(CY_PICU_INTTYPE_RISING, chip::kIntTypeRising),
      TW_ROW(CY_PICU_INTTYPE_FALLING, chip::kIntTypeFalling),

      // Interrupt controller and vector table.
      TW_ROW(CYREG_NVIC_SETENA0, chip::kNvicSetEnable),
      TW_ROW(CYREG_NVIC_CLRENA0, chip::kNvicClearEnable),
      TW_ROW(CYREG_NVIC_SETPEND0, chip::kNvicSetPending),
      TW_ROW(CYREG_NVIC_CLRPEND0, chip::kNvicClearPending),
      TW_ROW(CYREG_NVIC_ACTIVE0, chip::kNvicActive),
      TW_ROW(CYREG_NVIC_PRI_0, chip::kNvicPriority0),
      TW_ROW(CYREG_NVIC_PRI_1, chip::nvicPriority(1)),
      TW_ROW(CYREG_NVIC_PRI_12, chip::nvicPriority(12)),
      TW_ROW(CYREG_NVIC_PRI_31, chip::nvicPriority(31)),
      TW_ROW(CYREG_NVIC_VECT_OFFSET, chip::kVectorTableOffset),
      TW_ROW(CY_NUM_VECTORS, chip::kFirstIrqVector + chip::kIrqCount),
      TW_ROW(CY_INT_IRQ_BASE, chip::kFirstIrqVector),
      TW_ROW(CY_INT_NUMBER_MAX, chip::kIrqCount - 1),
      TW_ROW(CY_INT_PRIORITY_MAX, (1U << chip::kPriorityBits) - 1),
      TW_ROW(CY_INT_PRIORITY_SHIFT, chip::kPriorityShift),
      TW_ROW(CY_INT_HARD_FAULT_IDX, tw::board::kHardFault),

      // The external event pin and its interrupt.
      TW_ROW(ExIsr__PORT, chip::kExIsrPort),
      TW_ROW(ExIsr__SHIFT, chip::kExIsrPin),
      TW_ROW(ExIsr__MASK, 1U << chip::kExIsrPin),
      TW_ROW(ExIsr__0__INTTYPE, chip::picu15IntType(chip::kExIsrPin)),
      TW_ROW(ExIsr__INTSTAT, chip::kPicu15Status),
      TW_ROW(ExIrq__INTC_NUMBER, chip::kExIsrIrq),
      TW_ROW(ExIrq__INTC_MASK, chip::irqBit(chip::kExIsrIrq)),
      TW_ROW(ExIrq__INTC_SET_EN_REG, chip::kNvicSetEnable),
      TW_ROW(ExIrq__INTC_CLR_EN_REG, chip::kNvicClearEnable),
      TW_ROW(ExIrq__INTC_SET_PD_REG, chip::kNvicSetPending),
      TW_ROW(ExIrq__INTC_CLR_PD_REG, chip::kNvicClearPending),
      TW_ROW(ExIrq__INTC_PRIOR_REG, chip::nvicPriority(chip::kExIsrIrq)),

      // Clock dividers of the design.
      TW_ROW(Clock_1__INDEX, chip::kClock1),
      TW_ROW(Clock_1__CFG0, chip::clockDivider(chip::kClock1)),
      TW_ROW(Clock_1__PM_ACT_CFG, chip::kActiveEnables),
      TW_ROW(Clock_1__PM_ACT_MSK, chip::clockEnableBit(chip::kClock1)),
      TW_ROW(Clock_1__PM_STBY_CFG, chip::kStandbyEnables),
      TW_ROW(Clock_1__PM_STBY_MSK, chip::clockEnableBit(chip::kClock1)),
      TW_ROW(Hostlink_IntClock__INDEX, chip::kHostClock),
      TW_ROW(Hostlink_IntClock__CFG0, chip::clockDivider(chip::kHostClock)),
      TW_ROW(Hostlink_IntClock__PM_ACT_CFG, chip::kActiveEnables),
      TW_ROW(Hostlink_IntClock__PM_ACT_MSK, chip::clockEnableBit(chip::kHostClock)),
      TW_ROW(Hostlink_IntClock__PM_STBY_CFG, chip::kStandbyEnables),
      TW_ROW(Hostlink_IntClock__PM_STBY_MSK, chip::clockEnableBit(chip::kHostClock)),
      TW_ROW(Modlink_IntClock__INDEX, chip::kRadioClock),
      TW_ROW(Modlink_IntClock__CFG0, chip::clockDivider(chip::kRadioClock)),
      TW_ROW(Modlink_IntClock__PM_ACT_CFG, chip::kActiveEnables),
      TW_ROW(Modlink_IntClock__PM_ACT_MSK, chip::clockEnableBit(chip::kRadioClock)),
      TW_ROW(Modlink_IntClock__PM_STBY_CFG, chip::kStandbyEnables),
      TW_ROW(Modlink_IntClock__PM_STBY_MSK, chip::clockEnableBit(chip::kRadioClock)),

      // Radio serial port.
      TW_ROW(Modlink_BUART_sTX_TxShifter_u0__F0_REG, chip::kRadioTxFifo),
      TW_ROW(Modlink_BUART_sTX_TxSts__STATUS_REG, chip::kRadioTxStatus),
      TW_ROW(Modlink_BUART_sTX_TxSts__MASK_REG, chip::kRadioTxMask),
      TW_ROW(Modlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG, chip::kRadioTxAux),
      TW_ROW(Modlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG, chip::kRadioTxAux),
      TW_ROW(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D0_REG, chip::kRadioBitClockD0),
      TW_ROW(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, chip::kRadioBitClockD1),
      TW_ROW(Modlink_BUART_sTX_sCLOCK_TxBitClkGen__DP_AUX_CTL_REG, chip::kReplylineAux),
      TW_ROW(Modlink_BUART_sRX_RxShifter_u0__F0_REG, chip::kRadioRxFifo),
      TW_ROW(Modlink_BUART_sRX_RxShifter_u0__D0_REG, chip::kRadioRxD0),
      TW_ROW(Modlink_BUART_sRX_RxShifter_u0__D1_REG, chip::kRadioRxD1),
      TW_ROW(Modlink_BUART_sRX_RxShifter_u0__DP_AUX_CTL_REG, chip::kRadioRxShifterAux),
      TW_ROW(Modlink_BUART_sRX_RxBitCounter__CONTROL_AUX_CTL_REG, chip::kRadioRxShifterAux),
      TW_ROW(Modlink_BUART_sRX_RxBitCounter__PERIOD_REG, chip::kRadioRxPeriod),
      TW_ROW(Modlink_BUART_sRX_RxSts__STATUS_REG, chip::kRadioRxStatus),
      TW_ROW(Modlink_BUART_sRX_RxSts__MASK_REG, chip::kRadioRxMask),
      TW_ROW(Modlink_BUART_sRX_RxSts__STATUS_AUX_CTL_REG, chip::kRadioRxStatusAux),
      TW_ROW(Modlink_BUART_sTX_TxSts__0__MASK, TxPort::kComplete),
      TW_ROW(Modlink_BUART_sTX_TxSts__1__MASK, TxPort::kFifoEmpty),
      TW_ROW(Modlink_BUART_sTX_TxSts__2__MASK, TxPort::kFifoFull),
      TW_ROW(Modlink_BUART_sRX_RxSts__3__MASK, RadioRx::kFramingError),
      TW_ROW(Modlink_BUART_sRX_RxSts__4__MASK, RadioRx::kNoiseOrOverrun),
      TW_ROW(Modlink_BUART_sRX_RxSts__5__MASK, RadioRx::kByteWaiting),
      TW_ROW(Modlink_BUART_sRX_RxSts__MASK,
             RadioRx::kFramingError | RadioRx::kNoiseOrOverrun | RadioRx::kByteWaiting),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_NUMBER, chip::kRadioRxIrq),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_MASK, chip::irqBit(chip::kRadioRxIrq)),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_SET_EN_REG, chip::kNvicSetEnable),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_CLR_EN_REG, chip::kNvicClearEnable),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_SET_PD_REG, chip::kNvicSetPending),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_CLR_PD_REG, chip::kNvicClearPending),
      TW_ROW(Modlink_RXInternalInterrupt__INTC_PRIOR_REG, chip::nvicPriority(chip::kRadioRxIrq)),

      // Host serial port.
      TW_ROW(Hostlink_BUART_sTX_TxShifter_u0__F0_REG, chip::kHostTxFifo),
      TW_ROW(Hostlink_BUART_sTX_TxSts__STATUS_REG, chip::kHostTxStatus),
      TW_ROW(Hostlink_BUART_sTX_TxSts__MASK_REG, chip::kHostTxMask),
      TW_ROW(Hostlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG, chip::kHostTxAux),
      TW_ROW(Hostlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG, chip::kHostTxAux),
      TW_ROW(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D0_REG, chip::kHostBitClockD0),
      TW_ROW(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG, chip::kHostBitClockD1),
      TW_ROW(Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__DP_AUX_CTL_REG, chip::kRadioRxStatusAux),
      TW_ROW(Hostlink_BUART_sTX_TxSts__0__MASK, TxPort::kComplete),
      TW_ROW(Hostlink_BUART_sTX_TxSts__1__MASK, TxPort::kFifoEmpty),
      TW_ROW(Hostlink_BUART_sTX_TxSts__2__MASK, TxPort::kFifoFull),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_NUMBER, chip::kHostTxIrq),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_MASK, chip::irqBit(chip::kHostTxIrq)),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_SET_EN_REG, chip::kNvicSetEnable),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_CLR_EN_REG, chip::kNvicClearEnable),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_SET_PD_REG, chip::kNvicSetPending),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_CLR_PD_REG, chip::kNvicClearPending),
      TW_ROW(Hostlink_TXInternalInterrupt__INTC_PRIOR_REG, chip::nvicPriority(chip::kHostTxIrq)),

      // Board signal registers.
      TW_ROW(CmdControl_Sync_ctrl_reg__CONTROL_REG, chip::kCmdControl),
      TW_ROW(CmdControl_Sync_ctrl_reg__CONTROL_AUX_CTL_REG, chip::kRadioTxAux),
      TW_ROW(CmdControl_Sync_ctrl_reg__0__MASK, chip::kSignalBit),
      TW_ROW(Nodlamp_Sync_ctrl_reg__CONTROL_REG, chip::kNodlamp),
      TW_ROW(Nodlamp_Sync_ctrl_reg__CONTROL_AUX_CTL_REG, chip::kRadioRxStatusAux),
      TW_ROW(Nodlamp_Sync_ctrl_reg__0__MASK, chip::kSignalBit),
      TW_ROW(Replyline_sts_sts_reg__STATUS_REG, chip::kReplyline),
      TW_ROW(Replyline_sts_sts_reg__MASK_REG, chip::kReplylineMask),
      TW_ROW(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, chip::kReplylineAux),
      TW_ROW(Replyline_sts_sts_reg__0__MASK, chip::kSignalBit),
  };
  return kRows;
}

#undef TW_ROW

// Symbols of the firmware's map that the board has no counterpart for, with
// the reason: design choices the chip does not know (priorities, divide
// values), pins the board wires by name, not by port and bit, and status bits
// the board's transmitter does not provide.
const std::set<std::string>& withoutCounterpart() {
  // Each name must match the map's spelling exactly. It may not have a row as well, and it must be
  // removed once the map drops the symbol; the test of the map's symbols enforces both.
  static const std::set<std::string> kNames = {
      "Modlink_RXInternalInterrupt__INTC_PRIOR_NUM",
      "Hostlink_TXInternalInterrupt__INTC_PRIOR_NUM",
      "ExIrq__INTC_PRIOR_NUM",
      "Clock_1__DIVIDER",
      "Hostlink_IntClock__DIVIDER",
      "Modlink_IntClock__DIVIDER",
      "Rx_1__PORT",
      "Rx_1__SHIFT",
      "Tx_1__PORT",
      "Tx_1__SHIFT",
      "Pc_Tx__PORT",
      "Pc_Tx__SHIFT",
      "Cmd_pin__PORT",
      "Cmd_pin__SHIFT",
      "CmdResp__PORT",
      "CmdResp__SHIFT",
      "ACKLed__PORT",
      "ACKLed__SHIFT",
      "Modlink_BUART_sTX_TxSts__3__MASK",
      "Modlink_BUART_sTX_TxSts__MASK",
      "Hostlink_BUART_sTX_TxSts__3__MASK",
      "Hostlink_BUART_sTX_TxSts__MASK",
      "CY_INT_RESET_IDX",
      "CY_INT_NMI_IDX",
  };
  return kNames;
}

// Uses a non-fatal check in the loop, so a single run lists every entry that disagrees instead of
// stopping at the first.
TEST(ChipMap, EveryEntryOfTheFirmwaresMapEqualsTheBoards) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(testing::Message() << r.fwName << " (firmware) against " << r.boardName << " (board)");
    // The stream settings apply to the message alone: values are printed in hexadecimal with a 0x
    // prefix, while the comparison is between plain integers.
    EXPECT_EQ(r.fw, r.board) << std::hex << std::showbase << "the firmware has " << r.fwName << " = " << r.fw
                             << ", the board " << r.boardName << " = " << r.board;
  }
}

// Every value the firmware's map defines has its row above or a reason to
// have none, so an entry added to the map is compared from its first day.
TEST(ChipMap, EverySymbolOfTheFirmwaresMapIsCompared) {
  // C++ cannot list the constants a header defines, so the map is read as text. The path is a
  // macro that has to be set when the test is built and must lead to the same map this file
  // includes, or the names checked would not be those compared.
  std::ifstream in(TW_REGMAP_PATH);
  // Fatal, since without the text there is nothing to search and the checks below would say
  // nothing about the map.
  ASSERT_TRUE(in) << "cannot read " << TW_REGMAP_PATH;
  std::stringstream text;
  text << in.rdbuf();
  // Kept in a named string because the regex iterators and their matches point into it; it has to
  // outlive the search loop.
  const std::string source = text.str();
  std::set<std::string> compared;
  for (const Row& r : rows()) {
    // Only the firmware's spelling goes in. The set makes the lookups below cheap and folds a name
    // that has been entered twice.
    compared.insert(r.fwName);
  }
  // Captures the name between a one-word type and the equals sign: "constexpr uint32_t FOO = 1"
  // gives FOO. The type has to be a single unqualified word for a definition to be found, so a
  // change in how the map spells its types needs a matching change here.
  const std::regex definition(R"(constexpr\s+\w+\s+(\w+)\s*=)");
  std::vector<std::string> defined;
  // A default-constructed iterator marks the end of the matches.
  for (auto it = std::sregex_iterator(source.begin(), source.end(), definition); it != std::sregex_iterator();
       ++it) {
    // Group 1 is the symbol; group 0 would be the whole definition up to the equals sign.
    defined.push_back((*it)[1].str());
  }
  // Guards the pattern itself: if the map's style changed and nothing matched, the loop over the
  // names would pass without checking one.
  ASSERT_GT(defined.size(), 100U) << "the map's definitions were not found";
  for (const std::string& name : defined) {
    SCOPED_TRACE(name);
    // A symbol must be in exactly one of the two places. In neither, nobody has compared it or
    // explained why not; in both, the explanation is out of date because a counterpart exists.
    const bool rowed = compared.count(name) != 0;
    const bool excused = withoutCounterpart().count(name) != 0;
    EXPECT_TRUE(rowed || excused) << name
                                  << " is in the firmware's map but compared with nothing of the board's";
    EXPECT_FALSE(rowed && excused) << name << " is compared and also listed as having no counterpart";
  }
  // The opposite direction, which finds excuses left behind after a symbol is removed or renamed.
  // Rows need no such check: a row uses its symbol as an expression, so one that no longer exists
  // does not compile.
  for (const std::string& name : withoutCounterpart()) {
    EXPECT_NE(std::find(defined.begin(), defined.end(), name), defined.end())
        << name << " is listed as having no counterpart but the firmware's map no longer defines it";
  }
}

// The device models' register tables against the firmware's map: a register
// a table declares under a name of the map is at that name's address, and
// every register an instance symbol of the map names is one a model answers.
TEST(ChipMap, TheModelsRegistersAreWhereTheFirmwaresMapNamesThem) {
  // The register files below are reached through pointers obtained from this board, so it has to
  // live until the end of the test.
  tw::board::Board board;
  std::vector<tw::board::RegisterFile*> files = board.peripherals().registerFiles();
  // Added separately, as the tables with the interrupt registers would otherwise be left out of
  // the walk.
  files.push_back(&board.nvic());
  // Takes the interrupt number out of a priority register's name, for instance 7 from
  // CYREG_NVIC_PRI_7.
  const std::regex priority(R"(CYREG_NVIC_PRI_(\d+))");
  // Counts the registers that were found by name in the map, for the lower bound after the loop.
  std::size_t named = 0;
  for (const tw::board::RegisterFile* f : files) {
    for (const tw::board::Register& reg : f->registers()) {
      // Held as a std::string for two reasons: comparing it with a row's character pointer
      // compares the text and not the addresses, and the match results below point into it, so it
      // must outlast them.
      const std::string name(reg.name);
      SCOPED_TRACE(testing::Message() << f->name() << ": " << name);
      // Finds the row whose firmware symbol equals the register's name. The firmware's value of
      // that row is then compared with the table's address, which ties the model directly to the
      // map rather than to the board's own constants.
      const auto row =
          std::find_if(rows().begin(), rows().end(), [&](const Row& r) { return r.fwName == name; });
      // Filled by the second branch, which handles priority registers without a row. Each
      // interrupt has one priority byte, so number 7 must be at CYREG_NVIC_PRI_0 + 7. Numbers 0,
      // 1, 12 and 31 have rows of their own and are settled by the first branch.
      std::smatch m;
      // The order of the branches matters: an exact name in the map comes first, the computed
      // priority address is used only when there is none, and whatever remains must be the one
      // accepted exception.
      if (row != rows().end()) {
        EXPECT_EQ(row->fw, reg.addr) << std::hex << std::showbase << "the firmware's map has " << name
                                     << " at " << row->fw << ", the board's table at " << reg.addr;
        ++named;
      } else if (std::regex_match(name, m, priority)) {
        // The map names only the priority bytes of the interrupts it uses.
        EXPECT_EQ(reg.addr, CYREG_NVIC_PRI_0 + std::stoul(m[1].str()));
      } else {
        // SHPR2 is the single name allowed to be absent from the map. Any other register added to
        // a model's table without a row fails here, so a misspelt name cannot slip past the
        // address comparison unnoticed.
        EXPECT_EQ(name, "SHPR2") << "a register the firmware's map does not name";
      }
    }
  }
  // If the names in the tables and in the map drifted apart, few addresses would really be
  // compared; the bound makes that visible.
  EXPECT_GT(named, 40U);
  // Now from the map to the models: each instance symbol that stands for a register must lead to
  // an address where the bus knows a register.
  for (const Row& r : rows()) {
    const std::string_view name(r.fwName);
    // The suffix separates addresses from other values: Modlink_BUART_sRX_RxSts__MASK_REG is an
    // address and is looked up, while Modlink_BUART_sRX_RxSts__MASK is a set of bits and is passed
    // over. The length is tested first because the subtraction is unsigned: for a shorter name it
    // would wrap to a huge position and substr would throw.
    if (name.size() > 4 && name.substr(name.size() - 4) == "_REG") {
      SCOPED_TRACE(r.fwName);
      // Row values are held in 64 bits, whereas the bus takes 32-bit addresses, hence the cast.
      // Asking for the name performs no access, so the walk cannot disturb the board or raise a
      // fault on the way.
      EXPECT_FALSE(board.bus().registerName(static_cast<std::uint32_t>(r.fw)).empty())
          << std::hex << std::showbase << r.fwName << " = " << r.fw << " names no register of the board's";
    }
  }
}

}  // namespace
