@ A request enabled in the interrupt controller is taken by the instruction
@ after DSB and ISB at the latest; one disabled there stays out.
  .include "common.inc"
  vector_table irq0=count_it

  .equ NVIC_CLRENA, 0xE000E180

  .bss
  .global taken, after_enable, after_disable
taken: .space 4
after_enable: .space 4
after_disable: .space 4

func reset
  ldr r5, =taken
  movs r0, #0
  str r0, [r5]
  ldr r6, =NVIC_SETPEND
  movs r7, #1
  str r7, [r6]              @ pending, not yet enabled
  ldr r6, =NVIC_SETENA
  str r7, [r6]
  dsb
  isb
  ldr r0, [r5]
  ldr r1, =after_enable
  str r0, [r1]

  ldr r6, =NVIC_CLRENA
  str r7, [r6]
  dsb
  isb
  ldr r6, =NVIC_SETPEND
  str r7, [r6]
  b 1f
1:
  ldr r0, [r5]
  ldr r1, =after_disable
  str r0, [r1]
  bkpt #1
  .ltorg
endfunc reset

func count_it
  ldr r0, =taken
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr
  .ltorg
endfunc count_it
