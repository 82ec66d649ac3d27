@ A reset vector without the Thumb bit: the core starts with EPSR.T clear,
@ so its first instruction raises an invalid-state usage fault, which is
@ disabled at reset and so escalates to the hard fault. With the probe's
@ first register at 1 the fault handler returns, and the stacked EPSR.T
@ brings the same fault again.
  .include "common.inc"
  vector_table hardfault=fault_handler

  .bss
  .global ran, fault_ipsr, fault_pc, fault_psr
ran: .space 4
fault_ipsr: .space 4
fault_pc: .space 4
fault_psr: .space 4

  .text
@ A plain label, not a Thumb function: its address has bit 0 clear.
  .global reset
reset:
  ldr r0, =ran
  movs r1, #1
  str r1, [r0]
  finish 1
  .ltorg

func fault_handler
  ldr r0, =PROBE
  ldr r0, [r0]
  cmp r0, #1
  bne 1f
  bx lr
1:
  mrs r1, ipsr
  ldr r0, =fault_ipsr
  str r1, [r0]
  ldr r1, [sp, #24]
  ldr r0, =fault_pc
  str r1, [r0]
  ldr r1, [sp, #28]
  ldr r0, =fault_psr
  str r1, [r0]
  finish 2
  .ltorg
endfunc fault_handler
