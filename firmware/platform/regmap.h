// The register map: every device register the firmware or the virtual board
// touches, and every instance symbol of the design, as compile-time values.
//
// The interrupt controller and the system control block sit at the
// architecture's own addresses. The device blocks use a map of our own in the
// peripheral window: each digital block (bank B0 or B1, block n) owns a
// 16-byte slot, and the clock, power and pin-interrupt registers sit in a
// system area below it.
#pragma once

#include "cytypes.h"

// ---------------------------------------------------------------- memory map
constexpr uint32 CYDEV_FLASH_BASE = 0x00000000U;
constexpr uint32 CYDEV_FLASH_SIZE = 0x00040000U;  // 256 KB
// The RAM runs from 0x1FFF8000 up to, not including, 0x20008000, so it straddles 0x20000000 with
// 32 KB on each side. Start-up passes base plus size as the initial stack pointer; the stack grows
// down, so the first push lands just inside the RAM.
constexpr uint32 CYDEV_SRAM_BASE = 0x1FFF8000U;
constexpr uint32 CYDEV_SRAM_SIZE = 0x00010000U;  // 64 KB
constexpr uint32 CYDEV_PERIPH_BASE = 0x40000000U;
// 128 KB, ending before 0x40020000. The last assertion of this file checks that the block slots
// stay inside.
constexpr uint32 CYDEV_PERIPH_SIZE = 0x00020000U;
constexpr uint32 CYDEV_SCS_BASE = 0xE000E000U;
constexpr uint32 CYDEV_SCS_SIZE = 0x00001000U;

constexpr uint32 BCLK__BUS_CLK__HZ = 24000000U;
// Bus cycles per millisecond, here 24000. The division drops a remainder, so a bus clock that is
// not a whole number of kHz would make the delays slightly short. CyDelay multiplies by this
// value, and its longest piece, 32768 ms, gives 786432000 cycles, which still fits in 32 bits.
constexpr uint32 cydelay_freq_khz = BCLK__BUS_CLK__HZ / 1000U;

// ------------------------------------------------------ digital block slots
constexpr uint32 CYDEV_UDB_BASE = 0x40010000U;
constexpr uint32 CYDEV_UDB_BANK_STRIDE = 0x1000U;
// The offsets below fill only the first 8 of the 16 bytes. A new offset must stay under 0x10 or it
// would land in the next block's slot.
constexpr uint32 CYDEV_UDB_STRIDE = 0x10U;
// Offsets inside one block's slot.
constexpr uint32 CYDEV_UDB_D0 = 0x0U;
constexpr uint32 CYDEV_UDB_D1 = 0x1U;
constexpr uint32 CYDEV_UDB_F0 = 0x2U;
constexpr uint32 CYDEV_UDB_F1 = 0x3U;
constexpr uint32 CYDEV_UDB_ST = 0x4U;
constexpr uint32 CYDEV_UDB_CTL = 0x5U;
// A block that works as a counter keeps its period at this offset instead of a status mask; the
// radio port's receive bit counter does so in B1 block 10.
constexpr uint32 CYDEV_UDB_MSK = 0x6U;
// One auxiliary control byte serves every function placed in the block. Changing one function's
// bits therefore takes a read-modify-write with interrupts masked, or a handler could change the
// byte between the read and the write and have its change undone.
constexpr uint32 CYDEV_UDB_ACTL = 0x7U;

// Adds up bank, block and offset: bank 1, block 9, offset 7 gives 0x40010000 + 0x1000 + 0x90 + 0x7
// = 0x40011097. The arguments are not range-checked; a block number above 255 would run into the
// next bank.
constexpr uint32 CyUdbReg(uint32 bank, uint32 block, uint32 offset) {
  return CYDEV_UDB_BASE + bank * CYDEV_UDB_BANK_STRIDE + block * CYDEV_UDB_STRIDE + offset;
}

// B0 block 8, slot 0x40010080: the transmitter of the host serial port.
constexpr uint32 CYREG_B0_UDB08_D0 = CyUdbReg(0, 8, CYDEV_UDB_D0);
constexpr uint32 CYREG_B0_UDB08_D1 = CyUdbReg(0, 8, CYDEV_UDB_D1);
constexpr uint32 CYREG_B0_UDB08_F0 = CyUdbReg(0, 8, CYDEV_UDB_F0);
constexpr uint32 CYREG_B0_UDB08_ST = CyUdbReg(0, 8, CYDEV_UDB_ST);
constexpr uint32 CYREG_B0_UDB08_CTL = CyUdbReg(0, 8, CYDEV_UDB_CTL);
constexpr uint32 CYREG_B0_UDB08_MSK = CyUdbReg(0, 8, CYDEV_UDB_MSK);
constexpr uint32 CYREG_B0_UDB08_ACTL = CyUdbReg(0, 8, CYDEV_UDB_ACTL);

// B0 block 9, slot 0x40010090, is shared by three functions: the host port's bit-clock generator
// uses D0 and D1, the radio port's receive status uses ST and MSK, and Nodlamp uses CTL. They meet
// in ACTL.
constexpr uint32 CYREG_B0_UDB09_D0 = CyUdbReg(0, 9, CYDEV_UDB_D0);
constexpr uint32 CYREG_B0_UDB09_D1 = CyUdbReg(0, 9, CYDEV_UDB_D1);
constexpr uint32 CYREG_B0_UDB09_F0 = CyUdbReg(0, 9, CYDEV_UDB_F0);
constexpr uint32 CYREG_B0_UDB09_ST = CyUdbReg(0, 9, CYDEV_UDB_ST);
constexpr uint32 CYREG_B0_UDB09_CTL = CyUdbReg(0, 9, CYDEV_UDB_CTL);
constexpr uint32 CYREG_B0_UDB09_MSK = CyUdbReg(0, 9, CYDEV_UDB_MSK);
constexpr uint32 CYREG_B0_UDB09_ACTL = CyUdbReg(0, 9, CYDEV_UDB_ACTL);

// B1 block 8, slot 0x40011080: the radio port's transmitter, with CmdControl in the CTL byte.
constexpr uint32 CYREG_B1_UDB08_D0 = CyUdbReg(1, 8, CYDEV_UDB_D0);
constexpr uint32 CYREG_B1_UDB08_D1 = CyUdbReg(1, 8, CYDEV_UDB_D1);
constexpr uint32 CYREG_B1_UDB08_F0 = CyUdbReg(1, 8, CYDEV_UDB_F0);
constexpr uint32 CYREG_B1_UDB08_ST = CyUdbReg(1, 8, CYDEV_UDB_ST);
constexpr uint32 CYREG_B1_UDB08_CTL = CyUdbReg(1, 8, CYDEV_UDB_CTL);
constexpr uint32 CYREG_B1_UDB08_MSK = CyUdbReg(1, 8, CYDEV_UDB_MSK);
constexpr uint32 CYREG_B1_UDB08_ACTL = CyUdbReg(1, 8, CYDEV_UDB_ACTL);

// B1 block 9, slot 0x40011090: the radio port's bit-clock generator in D0 and D1, and Replyline in
// ST and MSK. Both use ACTL.
constexpr uint32 CYREG_B1_UDB09_D0 = CyUdbReg(1, 9, CYDEV_UDB_D0);
constexpr uint32 CYREG_B1_UDB09_D1 = CyUdbReg(1, 9, CYDEV_UDB_D1);
constexpr uint32 CYREG_B1_UDB09_F0 = CyUdbReg(1, 9, CYDEV_UDB_F0);
constexpr uint32 CYREG_B1_UDB09_ST = CyUdbReg(1, 9, CYDEV_UDB_ST);
constexpr uint32 CYREG_B1_UDB09_CTL = CyUdbReg(1, 9, CYDEV_UDB_CTL);
constexpr uint32 CYREG_B1_UDB09_MSK = CyUdbReg(1, 9, CYDEV_UDB_MSK);
constexpr uint32 CYREG_B1_UDB09_ACTL = CyUdbReg(1, 9, CYDEV_UDB_ACTL);

// B1 block 10, slot 0x400110A0: the radio port's receive shifter and its bit counter. The matching
// receive status sits in the other bank, in B0 block 9.
constexpr uint32 CYREG_B1_UDB10_D0 = CyUdbReg(1, 10, CYDEV_UDB_D0);
constexpr uint32 CYREG_B1_UDB10_D1 = CyUdbReg(1, 10, CYDEV_UDB_D1);
constexpr uint32 CYREG_B1_UDB10_F0 = CyUdbReg(1, 10, CYDEV_UDB_F0);
constexpr uint32 CYREG_B1_UDB10_ST = CyUdbReg(1, 10, CYDEV_UDB_ST);
constexpr uint32 CYREG_B1_UDB10_CTL = CyUdbReg(1, 10, CYDEV_UDB_CTL);
constexpr uint32 CYREG_B1_UDB10_MSK = CyUdbReg(1, 10, CYDEV_UDB_MSK);
constexpr uint32 CYREG_B1_UDB10_ACTL = CyUdbReg(1, 10, CYDEV_UDB_ACTL);

// ------------------------------------------------ clocks, power, PLL, pins
constexpr uint32 CYDEV_SYS_BASE = 0x40004000U;
// Digital clock dividers: 16-bit divide value minus one, one word per divider.
constexpr uint32 CYREG_CLKDIST_DCFG0_CFG0 = CYDEV_SYS_BASE + 0x080U;
constexpr uint32 CYREG_CLKDIST_DCFG1_CFG0 = CYDEV_SYS_BASE + 0x084U;
constexpr uint32 CYREG_CLKDIST_DCFG2_CFG0 = CYDEV_SYS_BASE + 0x088U;
// Clock enables in the active and standby power modes, one bit per divider.
constexpr uint32 CYREG_PM_ACT_CFG2 = CYDEV_SYS_BASE + 0x102U;
// Uses the same bit positions as the active-mode register. Start-up sets the divider bits in the
// active-mode register only.
constexpr uint32 CYREG_PM_STBY_CFG2 = CYDEV_SYS_BASE + 0x112U;
// PLL: bit 0 of the configuration enables it; bit 0 of the status is the lock.
constexpr uint32 CYREG_FASTCLK_PLL_CFG0 = CYDEV_SYS_BASE + 0x200U;
// Start-up polls this up to 25 times and accepts the lock only after two locked samples in a row.
constexpr uint32 CYREG_FASTCLK_PLL_SR = CYDEV_SYS_BASE + 0x204U;
constexpr uint8 CY_PLL_CFG0_ENABLE = 0x01U;
constexpr uint8 CY_PLL_SR_LOCK = 0x01U;
// Master clock select: 0 the internal oscillator, 1 the PLL.
constexpr uint32 CYREG_CLKDIST_MSTR0 = CYDEV_SYS_BASE + 0x208U;
// Written only after the lock is confirmed; without a lock, start-up halts before it reaches this
// switch.
constexpr uint8 CY_CLKDIST_MSTR0_PLL = 0x01U;
// Pin interrupt unit of port 15: one interrupt type byte per pin, one latch.
constexpr uint32 CYREG_PICU15_BASE = CYDEV_SYS_BASE + 0x5F0U;
// The type byte of pin n is at base + n, so the eight pins take offsets 0 to 7 and the latch
// follows at 8.
constexpr uint32 CYREG_PICU15_INTTYPE0 = CYREG_PICU15_BASE + 0U;
constexpr uint32 CYREG_PICU15_INTTYPE1 = CYREG_PICU15_BASE + 1U;
constexpr uint32 CYREG_PICU15_INTTYPE2 = CYREG_PICU15_BASE + 2U;
constexpr uint32 CYREG_PICU15_INTTYPE3 = CYREG_PICU15_BASE + 3U;
constexpr uint32 CYREG_PICU15_INTTYPE4 = CYREG_PICU15_BASE + 4U;
constexpr uint32 CYREG_PICU15_INTTYPE5 = CYREG_PICU15_BASE + 5U;
constexpr uint32 CYREG_PICU15_INTTYPE6 = CYREG_PICU15_BASE + 6U;
constexpr uint32 CYREG_PICU15_INTTYPE7 = CYREG_PICU15_BASE + 7U;
constexpr uint32 CYREG_PICU15_INTSTAT = CYREG_PICU15_BASE + 8U;
constexpr uint8 CY_PICU_INTTYPE_RISING = 0x01U;
constexpr uint8 CY_PICU_INTTYPE_FALLING = 0x02U;

// ------------------------------------------------ interrupt controller (SCS)
constexpr uint32 CYREG_NVIC_SETENA0 = 0xE000E100U;
// Enable and pending bits come in set and clear pairs: a written 1 acts on its interrupt and a
// written 0 changes nothing. A single interrupt's mask can thus be written directly, with no read
// first and no critical section.
constexpr uint32 CYREG_NVIC_CLRENA0 = 0xE000E180U;
constexpr uint32 CYREG_NVIC_SETPEND0 = 0xE000E200U;
constexpr uint32 CYREG_NVIC_CLRPEND0 = 0xE000E280U;
constexpr uint32 CYREG_NVIC_ACTIVE0 = 0xE000E300U;
// One priority byte per interrupt, so CyIntSetPriority adds the interrupt number to this address:
// interrupt 12 is at 0xE000E40C.
constexpr uint32 CYREG_NVIC_PRI_0 = 0xE000E400U;
constexpr uint32 CYREG_NVIC_PRI_1 = CYREG_NVIC_PRI_0 + 1U;
constexpr uint32 CYREG_NVIC_PRI_12 = CYREG_NVIC_PRI_0 + 12U;
constexpr uint32 CYREG_NVIC_PRI_31 = CYREG_NVIC_PRI_0 + 31U;
// CyIntSetVector reads this register to find the table it patches, so it must already point at the
// RAM table before a vector is set.
constexpr uint32 CYREG_NVIC_VECT_OFFSET = 0xE000ED08U;

// At four bytes each on the target the entries take 192 bytes; the next power of two, 256, is the
// alignment the table needs.
constexpr uint32 CY_NUM_VECTORS = 48U;  // 16 system exceptions, interrupts 0 to 31
// Interrupt n uses table entry 16 + n, for example entry 28 for interrupt 12.
constexpr uint32 CY_INT_IRQ_BASE = 16U;
// Serves as a limit and also as a bit mask, which works only because it is a power of two minus
// one. CyIntSetVector and CyIntSetPriority still mask after the range check, as a halt can be
// resumed and the index must stay inside the table.
constexpr uint32 CY_INT_NUMBER_MAX = 31U;
// Also used both as limit and mask. Lower numbers are more urgent: 0 preempts the others and 7
// yields to them.
constexpr uint32 CY_INT_PRIORITY_MAX = 7U;
// Priority 1 is stored as 0x20 and priority 7 as 0xE0.
constexpr uint32 CY_INT_PRIORITY_SHIFT = 5U;  // three priority bits, 7 to 5
constexpr uint32 CY_INT_RESET_IDX = 1U;
// Filling with the default handler starts here and runs to entry 47, since entries 0 and 1 hold
// the stack pointer and the reset handler.
constexpr uint32 CY_INT_NMI_IDX = 2U;
constexpr uint32 CY_INT_HARD_FAULT_IDX = 3U;

// ------------------------------------------------------ pins of the board
constexpr uint8 Rx_1__PORT = 12U;
constexpr uint8 Rx_1__SHIFT = 6U;
constexpr uint8 Tx_1__PORT = 12U;
constexpr uint8 Tx_1__SHIFT = 7U;
constexpr uint8 Pc_Tx__PORT = 15U;
constexpr uint8 Pc_Tx__SHIFT = 5U;
constexpr uint8 Cmd_pin__PORT = 15U;
constexpr uint8 Cmd_pin__SHIFT = 1U;
constexpr uint8 CmdResp__PORT = 15U;
constexpr uint8 CmdResp__SHIFT = 3U;
constexpr uint8 ACKLed__PORT = 2U;
constexpr uint8 ACKLed__SHIFT = 1U;
constexpr uint8 ExIsr__PORT = 15U;
constexpr uint8 ExIsr__SHIFT = 2U;
constexpr uint8 ExIsr__MASK = 0x04U;
// Pin 2 of port 15 has type byte 2. This address, the shift and the mask must change together if
// the signal moves to another pin; the assertions tie only the mask to the shift.
constexpr uint32 ExIsr__0__INTTYPE = CYREG_PICU15_INTTYPE2;
constexpr uint32 ExIsr__INTSTAT = CYREG_PICU15_INTSTAT;

// ------------------------------------------------------------ clock dividers
constexpr uint8 Clock_1__INDEX = 0U;
constexpr uint32 Clock_1__CFG0 = CYREG_CLKDIST_DCFG0_CFG0;
constexpr uint32 Clock_1__PM_ACT_CFG = CYREG_PM_ACT_CFG2;
// Each divider's enable bit is 1 shifted by its index, giving 0x01, 0x02 and 0x04. Start-up ORs
// the three into the register and leaves its other bits as they were.
constexpr uint8 Clock_1__PM_ACT_MSK = 0x01U;
constexpr uint32 Clock_1__PM_STBY_CFG = CYREG_PM_STBY_CFG2;
constexpr uint8 Clock_1__PM_STBY_MSK = 0x01U;
constexpr uint16 Clock_1__DIVIDER = 1U;  // divides by 2

constexpr uint8 Hostlink_IntClock__INDEX = 1U;
constexpr uint32 Hostlink_IntClock__CFG0 = CYREG_CLKDIST_DCFG1_CFG0;
constexpr uint32 Hostlink_IntClock__PM_ACT_CFG = CYREG_PM_ACT_CFG2;
constexpr uint8 Hostlink_IntClock__PM_ACT_MSK = 0x02U;
constexpr uint32 Hostlink_IntClock__PM_STBY_CFG = CYREG_PM_STBY_CFG2;
constexpr uint8 Hostlink_IntClock__PM_STBY_MSK = 0x02U;
constexpr uint16 Hostlink_IntClock__DIVIDER = 51U;  // divides by 52

constexpr uint8 Modlink_IntClock__INDEX = 2U;
constexpr uint32 Modlink_IntClock__CFG0 = CYREG_CLKDIST_DCFG2_CFG0;
constexpr uint32 Modlink_IntClock__PM_ACT_CFG = CYREG_PM_ACT_CFG2;
constexpr uint8 Modlink_IntClock__PM_ACT_MSK = 0x04U;
constexpr uint32 Modlink_IntClock__PM_STBY_CFG = CYREG_PM_STBY_CFG2;
constexpr uint8 Modlink_IntClock__PM_STBY_MSK = 0x04U;
// The register holds one less than the ratio: 155 for 156. That is three times the host port's 52,
// so from the same source clock this port's clock is a third as fast.
constexpr uint16 Modlink_IntClock__DIVIDER = 155U;  // divides by 156

// ------------------------------------------------------- radio serial port
constexpr uint32 Modlink_BUART_sTX_TxShifter_u0__F0_REG = CYREG_B1_UDB08_F0;
constexpr uint32 Modlink_BUART_sTX_TxSts__STATUS_REG = CYREG_B1_UDB08_ST;
constexpr uint32 Modlink_BUART_sTX_TxSts__MASK_REG = CYREG_B1_UDB08_MSK;
// This name and the next are the same byte, once as seen from the status register and once from
// the shifter. CmdControl's auxiliary control is that byte too.
constexpr uint32 Modlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG = CYREG_B1_UDB08_ACTL;
constexpr uint32 Modlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG = CYREG_B1_UDB08_ACTL;
constexpr uint32 Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D0_REG = CYREG_B1_UDB09_D0;
constexpr uint32 Modlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG = CYREG_B1_UDB09_D1;
// Shared with Replyline, which switches its interrupt enable, bit 0x10, in this byte.
constexpr uint32 Modlink_BUART_sTX_sCLOCK_TxBitClkGen__DP_AUX_CTL_REG = CYREG_B1_UDB09_ACTL;
constexpr uint32 Modlink_BUART_sRX_RxShifter_u0__F0_REG = CYREG_B1_UDB10_F0;
constexpr uint32 Modlink_BUART_sRX_RxShifter_u0__D0_REG = CYREG_B1_UDB10_D0;
constexpr uint32 Modlink_BUART_sRX_RxShifter_u0__D1_REG = CYREG_B1_UDB10_D1;
constexpr uint32 Modlink_BUART_sRX_RxShifter_u0__DP_AUX_CTL_REG = CYREG_B1_UDB10_ACTL;
constexpr uint32 Modlink_BUART_sRX_RxBitCounter__CONTROL_AUX_CTL_REG = CYREG_B1_UDB10_ACTL;
// The counter's period occupies the mask offset of the slot, so B1 block 10 has no status mask of
// its own.
constexpr uint32 Modlink_BUART_sRX_RxBitCounter__PERIOD_REG = CYREG_B1_UDB10_MSK;
// The receive handler reads this once per pass and takes both the error bits and the byte-waiting
// bit from that one copy.
constexpr uint32 Modlink_BUART_sRX_RxSts__STATUS_REG = CYREG_B0_UDB09_ST;
constexpr uint32 Modlink_BUART_sRX_RxSts__MASK_REG = CYREG_B0_UDB09_MSK;
// Modlink_Sleep reads the interrupt enable bit here to learn whether the port runs. The byte also
// belongs to the host port's bit-clock generator and to Nodlamp, so their bits must be preserved
// on a write.
constexpr uint32 Modlink_BUART_sRX_RxSts__STATUS_AUX_CTL_REG = CYREG_B0_UDB09_ACTL;

constexpr uint8 Modlink_BUART_sTX_TxSts__0__MASK = 0x01U;  // transmission complete
constexpr uint8 Modlink_BUART_sTX_TxSts__1__MASK = 0x02U;  // FIFO empty
constexpr uint8 Modlink_BUART_sTX_TxSts__2__MASK = 0x04U;  // FIFO full
constexpr uint8 Modlink_BUART_sTX_TxSts__3__MASK = 0x08U;
constexpr uint8 Modlink_BUART_sTX_TxSts__MASK = 0x0FU;
constexpr uint8 Modlink_BUART_sRX_RxSts__3__MASK = 0x08U;
constexpr uint8 Modlink_BUART_sRX_RxSts__4__MASK = 0x10U;
constexpr uint8 Modlink_BUART_sRX_RxSts__5__MASK = 0x20U;
// The three bits above combined: 0x08 | 0x10 | 0x20 = 0x38.
constexpr uint8 Modlink_BUART_sRX_RxSts__MASK = 0x38U;

constexpr uint8 Modlink_RXInternalInterrupt__INTC_NUMBER = 0U;
// The most urgent level: the receive handler can interrupt the host transmit handler (1) and the
// external line (7), and neither can interrupt it.
constexpr uint8 Modlink_RXInternalInterrupt__INTC_PRIOR_NUM = 0U;
constexpr uint32 Modlink_RXInternalInterrupt__INTC_MASK = 0x01U;
constexpr uint32 Modlink_RXInternalInterrupt__INTC_SET_EN_REG = CYREG_NVIC_SETENA0;
constexpr uint32 Modlink_RXInternalInterrupt__INTC_CLR_EN_REG = CYREG_NVIC_CLRENA0;
constexpr uint32 Modlink_RXInternalInterrupt__INTC_SET_PD_REG = CYREG_NVIC_SETPEND0;
constexpr uint32 Modlink_RXInternalInterrupt__INTC_CLR_PD_REG = CYREG_NVIC_CLRPEND0;
constexpr uint32 Modlink_RXInternalInterrupt__INTC_PRIOR_REG = CYREG_NVIC_PRI_0;

// --------------------------------------------------------- host serial port
constexpr uint32 Hostlink_BUART_sTX_TxShifter_u0__F0_REG = CYREG_B0_UDB08_F0;
constexpr uint32 Hostlink_BUART_sTX_TxSts__STATUS_REG = CYREG_B0_UDB08_ST;
constexpr uint32 Hostlink_BUART_sTX_TxSts__MASK_REG = CYREG_B0_UDB08_MSK;
constexpr uint32 Hostlink_BUART_sTX_TxSts__STATUS_AUX_CTL_REG = CYREG_B0_UDB08_ACTL;
constexpr uint32 Hostlink_BUART_sTX_TxShifter_u0__DP_AUX_CTL_REG = CYREG_B0_UDB08_ACTL;
constexpr uint32 Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D0_REG = CYREG_B0_UDB09_D0;
constexpr uint32 Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__D1_REG = CYREG_B0_UDB09_D1;
// The same byte as the radio port's receive status auxiliary control, so enabling the host port
// must leave the radio port's interrupt enable bit alone.
constexpr uint32 Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__DP_AUX_CTL_REG = CYREG_B0_UDB09_ACTL;

constexpr uint8 Hostlink_BUART_sTX_TxSts__0__MASK = 0x01U;
constexpr uint8 Hostlink_BUART_sTX_TxSts__1__MASK = 0x02U;
constexpr uint8 Hostlink_BUART_sTX_TxSts__2__MASK = 0x04U;
constexpr uint8 Hostlink_BUART_sTX_TxSts__3__MASK = 0x08U;
constexpr uint8 Hostlink_BUART_sTX_TxSts__MASK = 0x0FU;

constexpr uint8 Hostlink_TXInternalInterrupt__INTC_NUMBER = 1U;
constexpr uint8 Hostlink_TXInternalInterrupt__INTC_PRIOR_NUM = 1U;
constexpr uint32 Hostlink_TXInternalInterrupt__INTC_MASK = 0x02U;
constexpr uint32 Hostlink_TXInternalInterrupt__INTC_SET_EN_REG = CYREG_NVIC_SETENA0;
constexpr uint32 Hostlink_TXInternalInterrupt__INTC_CLR_EN_REG = CYREG_NVIC_CLRENA0;
constexpr uint32 Hostlink_TXInternalInterrupt__INTC_SET_PD_REG = CYREG_NVIC_SETPEND0;
constexpr uint32 Hostlink_TXInternalInterrupt__INTC_CLR_PD_REG = CYREG_NVIC_CLRPEND0;
constexpr uint32 Hostlink_TXInternalInterrupt__INTC_PRIOR_REG = CYREG_NVIC_PRI_1;

// ---------------------------------------------------- board signal registers
constexpr uint32 CmdControl_Sync_ctrl_reg__CONTROL_REG = CYREG_B1_UDB08_CTL;
constexpr uint32 CmdControl_Sync_ctrl_reg__CONTROL_AUX_CTL_REG = CYREG_B1_UDB08_ACTL;
// Start-up writes this value to the control register, so bit 0 is high before main runs.
constexpr uint8 CmdControl_Sync_ctrl_reg__0__MASK = 0x01U;

// The CTL byte of B0 block 9 belongs to Nodlamp alone, so it can be written whole without a
// critical section; only the auxiliary byte is shared.
constexpr uint32 Nodlamp_Sync_ctrl_reg__CONTROL_REG = CYREG_B0_UDB09_CTL;
constexpr uint32 Nodlamp_Sync_ctrl_reg__CONTROL_AUX_CTL_REG = CYREG_B0_UDB09_ACTL;
constexpr uint8 Nodlamp_Sync_ctrl_reg__0__MASK = 0x01U;

constexpr uint32 Replyline_sts_sts_reg__STATUS_REG = CYREG_B1_UDB09_ST;
constexpr uint32 Replyline_sts_sts_reg__MASK_REG = CYREG_B1_UDB09_MSK;
constexpr uint32 Replyline_sts_sts_reg__STATUS_AUX_CTL_REG = CYREG_B1_UDB09_ACTL;
constexpr uint8 Replyline_sts_sts_reg__0__MASK = 0x01U;

// ---------------------------------------------------- external interrupt line
constexpr uint8 ExIrq__INTC_NUMBER = 12U;
// The least urgent level, so both serial port handlers can interrupt this one.
constexpr uint8 ExIrq__INTC_PRIOR_NUM = 7U;
constexpr uint32 ExIrq__INTC_MASK = 0x1000U;
constexpr uint32 ExIrq__INTC_SET_EN_REG = CYREG_NVIC_SETENA0;
constexpr uint32 ExIrq__INTC_CLR_EN_REG = CYREG_NVIC_CLRENA0;
constexpr uint32 ExIrq__INTC_SET_PD_REG = CYREG_NVIC_SETPEND0;
constexpr uint32 ExIrq__INTC_CLR_PD_REG = CYREG_NVIC_CLRPEND0;
constexpr uint32 ExIrq__INTC_PRIOR_REG = CYREG_NVIC_PRI_12;

// ------------------------------------------------------------ consistency
static_assert(Modlink_RXInternalInterrupt__INTC_MASK == (1U << Modlink_RXInternalInterrupt__INTC_NUMBER));
static_assert(Hostlink_TXInternalInterrupt__INTC_MASK == (1U << Hostlink_TXInternalInterrupt__INTC_NUMBER));
static_assert(ExIrq__INTC_MASK == (1U << ExIrq__INTC_NUMBER));
static_assert(ExIrq__INTC_PRIOR_REG == CYREG_NVIC_PRI_0 + ExIrq__INTC_NUMBER);
static_assert(ExIsr__MASK == (1U << ExIsr__SHIFT));
// Pins down which functions share an auxiliary control byte. If one of them is moved to another
// block the build stops here, and the code that masks interrupts around this byte has to be looked
// at again.
static_assert(CYREG_B0_UDB09_ACTL == Modlink_BUART_sRX_RxSts__STATUS_AUX_CTL_REG &&
              CYREG_B0_UDB09_ACTL == Nodlamp_Sync_ctrl_reg__CONTROL_AUX_CTL_REG &&
              CYREG_B0_UDB09_ACTL == Hostlink_BUART_sTX_sCLOCK_TxBitClkGen__DP_AUX_CTL_REG);
static_assert(CYREG_B1_UDB09_ACTL == Replyline_sts_sts_reg__STATUS_AUX_CTL_REG &&
              CYREG_B1_UDB09_ACTL == Modlink_BUART_sTX_sCLOCK_TxBitClkGen__DP_AUX_CTL_REG);
static_assert(CYREG_B1_UDB08_ACTL == CmdControl_Sync_ctrl_reg__CONTROL_AUX_CTL_REG);
// The highest system register used is the pin interrupt latch at offset 0x5F8; the area's end,
// 0x40004600, must not reach the first block slot at 0x40010000.
static_assert(CYDEV_SYS_BASE + 0x600U <= CYDEV_UDB_BASE);
// Checks the last byte in use of block 15 in bank 1: 0x400110F7, below the window's end at
// 0x40020000.
static_assert(CyUdbReg(1, 15, CYDEV_UDB_ACTL) < CYDEV_PERIPH_BASE + CYDEV_PERIPH_SIZE);
