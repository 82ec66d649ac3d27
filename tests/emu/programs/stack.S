@ Takes 200 bytes of stack and an interrupt frame on top: 232 bytes deep.
@ irq0's handler counts up in a countdown loop, one pass more per run.
  .include "common.inc"
  vector_table irq0=busy

  .bss
  .global runs
runs: .space 4

func reset
  ldr r0, =runs
  movs r1, #0
  str r1, [r0]
  sub sp, #200
  pend 0
  b 1f
1:
  pend 0
  b 2f
2:
  pend 0
  b 3f
3:
  add sp, #200
  bkpt #1
  .ltorg
endfunc reset

@ 6 instructions plus two per pass: 8, 10 and 12 on the three runs.
func busy
  ldr r0, =runs
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  mov r2, r1
1:
  subs r2, #1
  bne 1b
  bx lr
  .ltorg
endfunc busy
