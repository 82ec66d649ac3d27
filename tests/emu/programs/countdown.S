@ A long countdown in the chip's delay loop, counted in r0, between two
@ writes to the probe. irq0 counts its runs and keeps the frame it was
@ stacked over, so the tests can see the loop exactly where it was cut.
  .include "common.inc"
  vector_table irq0=count_run

  .bss
  .global runs, frame
runs: .space 4
frame: .space 32

func reset
  ldr r5, =runs
  movs r0, #0
  str r0, [r5]
  ldr r6, =NVIC_SETENA
  movs r7, #1
  str r7, [r6]
  ldr r4, =PROBE
  str r0, [r4]
  ldr r0, [r4, #12]       @ passes, as the test set them
  bl countdown
  str r0, [r4, #4]
  bkpt #1
  .ltorg
endfunc reset

func countdown
1:
  subs r0, #1
  bne 1b
  bx lr
endfunc countdown

func count_run
  ldr r1, =runs
  ldr r2, [r1]
  adds r2, #1
  str r2, [r1]
  ldr r1, =frame
  ldm sp, {r2, r3}        @ r0 and r1 as stacked
  stm r1!, {r2, r3}
  ldr r2, [sp, #24]       @ the return address
  ldr r3, [sp, #28]       @ xPSR
  stm r1!, {r2, r3}
  bx lr
  .ltorg
endfunc count_run
