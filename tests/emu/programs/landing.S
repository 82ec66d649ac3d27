@ Idle loops for the tests to end at every cycle of a pass, by the probe's
@ first register: 1 polls the probe's register 8 through a call, as the
@ firmware's line waits do; 2 polls it in a block of its own; 3 waits for a
@ flag in SRAM that irq0 sets. irq0 writes the address it came in at to the
@ probe's register 12, so the tests see the pass it cut; what ended the wait
@ goes to register 4.
  .include "common.inc"
  vector_table irq0=note

  .bss
  .global flag
flag: .space 4

func reset
  ldr r5, =flag
  movs r1, #0
  str r1, [r5]
  ldr r6, =NVIC_SETENA
  movs r7, #1
  str r7, [r6]
  ldr r4, =PROBE
  ldr r0, [r4]
  cmp r0, #1
  beq through_call
  cmp r0, #2
  beq in_place
wait_flag:
  ldr r1, [r5]
  cmp r1, #0
  beq wait_flag
  b done
through_call:
  bl read_probe
  cmp r1, #0
  beq through_call
  b done
in_place:
  ldr r1, [r4, #8]
  cmp r1, #0
  beq in_place
done:
  str r1, [r4, #4]
  bkpt #1
  .ltorg
endfunc reset

func read_probe
  ldr r1, [r4, #8]
  bx lr
endfunc read_probe

@ r0 and r1 are stacked and come back on return.
func note
  ldr r0, [sp, #24]
  ldr r1, =PROBE
  str r0, [r1, #12]
  ldr r0, =flag
  movs r1, #5
  str r1, [r0]
  bx lr
  .ltorg
endfunc note
