@ An interrupt vector without the Thumb bit: the handler starts with
@ EPSR.T clear, and its first instruction raises the invalid-state fault,
@ escalated to the hard fault.
  .include "common.inc"
  vector_table irq0=arm_handler, hardfault=fault_handler

  .bss
  .global fault_ipsr, fault_pc, fault_psr
fault_ipsr: .space 4
fault_pc: .space 4
fault_psr: .space 4

func reset
  pend 0
  isb
  finish 1
  .ltorg
endfunc reset

  .text
@ A plain label, not a Thumb function: its address has bit 0 clear.
  .global arm_handler
arm_handler:
  bx lr

func fault_handler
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
