@ Waits, by the probe's first register, on one of: the probe's register 8
@ (1), a flag in SRAM that irq0 sets (2); then writes the probe.
  .include "common.inc"
  vector_table irq0=set_flag

  .bss
  .global flag
flag: .space 4

func reset
  ldr r5, =flag
  movs r0, #0
  str r0, [r5]
  ldr r6, =NVIC_SETENA
  movs r7, #1
  str r7, [r6]
  ldr r4, =PROBE
  ldr r0, [r4]
  cmp r0, #1
  beq poll
  b wait_flag
poll:
  ldr r1, [r4, #8]
  cmp r1, #0
  beq poll
  str r1, [r4, #4]
  bkpt #1
wait_flag:
  ldr r1, [r5]
  cmp r1, #0
  beq wait_flag
  str r1, [r4, #4]
  bkpt #1
  .ltorg
endfunc reset

func set_flag
  ldr r0, =flag
  movs r1, #5
  str r1, [r0]
  bx lr
  .ltorg
endfunc set_flag
