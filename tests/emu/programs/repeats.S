@ Faults that repeat for as long as the run lasts, picked by the value the
@ probe's first register reads: 1 a hard fault handler that returns to the
@ faulting load, 2 the same handler resuming after the load, which then
@ walks through ever new addresses.
  .include "common.inc"
  vector_table hardfault=retry

  .equ UNMAPPED_DATA, 0x60000000

func reset
  ldr r4, =PROBE
  ldr r0, [r4]
  ldr r1, =UNMAPPED_DATA
  cmp r0, #2
  beq new_loads
same_load:
  ldr r0, [r1]
  b same_load
new_loads:
  ldr r0, [r1]
step:
  adds r1, #4
  b new_loads
  .ltorg
endfunc reset

@ Returns to the load that faulted; in mode 2 to the instruction after it,
@ named rather than worked out from the stacked address.
func retry
  ldr r4, =PROBE
  ldr r0, [r4]
  cmp r0, #2
  bne 1f
  ldr r0, =step
  str r0, [sp, #24]
1:
  bx lr
  .ltorg
endfunc retry
