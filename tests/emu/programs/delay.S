@ A 24000-cycle wait in the chip's four-cycle countdown loop, between two
@ writes to the probe; irq0, if it comes, writes the probe too.
  .include "common.inc"
  vector_table irq0=tick

func reset
  ldr r6, =NVIC_SETENA
  movs r7, #1
  str r7, [r6]
  ldr r4, =PROBE
  str r0, [r4]
  ldr r0, =6000
  bl delay_cycles
  str r0, [r4, #4]
  bkpt #1
  .ltorg
endfunc reset

func delay_cycles
1:
  subs r0, r0, #1
  bne 1b
  bx lr
endfunc delay_cycles

@ Its run costs as much as the handler figures say (8 instructions).
func tick
  ldr r1, =PROBE
  movs r2, #1
  str r2, [r1, #8]
  nop
  nop
  nop
  nop
  bx lr
  .ltorg
endfunc tick
