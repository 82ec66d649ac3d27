@ PRIMASK holds a pending interrupt back; cpsie and msr let it in at once.
  .include "common.inc"
  vector_table irq0=count_it

  .bss
  .global taken, masked_cps, unmasked_cps, masked_msr, unmasked_msr
taken: .space 4
masked_cps: .space 4
unmasked_cps: .space 4
masked_msr: .space 4
unmasked_msr: .space 4

func reset
  ldr r5, =taken
  movs r0, #0
  str r0, [r5]
  ldr r4, =PROBE
  cpsid i
  pend 0
  b 1f
1:
  str r0, [r4]              @ the probe sees the mask set
  ldr r0, [r5]
  ldr r1, =masked_cps
  str r0, [r1]
  cpsie i
  ldr r0, [r5]
  ldr r1, =unmasked_cps
  str r0, [r1]

  movs r0, #1
  msr primask, r0
  pend 0
  b 2f
2:
  ldr r0, [r5]
  ldr r1, =masked_msr
  str r0, [r1]
  movs r0, #0
  msr primask, r0
  ldr r0, [r5]
  ldr r1, =unmasked_msr
  str r0, [r1]
  str r0, [r4]              @ and clear again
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
