@ A breakpoint with a reason in r0; resumed, the program carries on and
@ parks in an endless loop.
  .include "common.inc"
  vector_table

  .bss
  .global after
after: .space 4

func reset
  movs r0, #42
  bkpt #1
  ldr r1, =after
  movs r0, #7
  str r0, [r1]
  b parked
  .ltorg
endfunc reset

func parked
  b .
endfunc parked
