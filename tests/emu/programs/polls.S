@ Loops that read the probe's register 8 until it is not zero, picked by the
@ probe's first register; then the count they kept goes to the probe's
@ register 4.
@ 1: counts its passes in a register: a sampling loop, not a poll.
@ 2: counts them in SRAM, through a register.
@ 3: reads through a call, as the firmware's line waits do: a poll.
@ 4: counts its passes in a register, in a block of its own.
  .include "common.inc"
  vector_table

  .bss
  .global count
count: .space 4

func reset
  ldr r5, =count
  movs r2, #0
  str r2, [r5]
  ldr r4, =PROBE
  ldr r0, [r4]
  cmp r0, #1
  beq in_register
  cmp r0, #2
  beq in_memory
  cmp r0, #4
  beq apart
  b through_call
in_register:
  ldr r1, [r4, #8]
  adds r2, #1
  cmp r1, #0
  beq in_register
  str r2, [r4, #4]
  bkpt #1
in_memory:
  ldr r1, [r4, #8]
  ldr r2, [r5]
  adds r2, #1
  str r2, [r5]
  cmp r1, #0
  beq in_memory
  str r2, [r4, #4]
  bkpt #1
apart:
  ldr r1, [r4, #8]
  cmp r1, #0
  bne apart_done
  adds r2, #1
  b apart
apart_done:
  str r2, [r4, #4]
  bkpt #1
through_call:
  bl read_probe
  cmp r0, #0
  beq through_call
  str r0, [r4, #4]
  bkpt #1
  .ltorg
endfunc reset

func read_probe
  ldr r0, [r4, #8]
  bx lr
endfunc read_probe
