@ The vector table offset register moves the table: a copy in SRAM with its
@ own irq0 handler takes over.
  .include "common.inc"
  vector_table irq0=flash_handler

  .bss
  .balign 256
  .global ram_table, which
ram_table: .space 48 * 4
which: .space 4

func reset
  ldr r0, =which
  movs r1, #0
  str r1, [r0]
  ldr r0, =ram_table
  movs r1, #0
  movs r2, #48
1:
  ldr r3, [r1]
  str r3, [r0, r1]
  adds r1, #4
  subs r2, #1
  bne 1b
  ldr r3, =ram_handler
  str r3, [r0, #(16 * 4)]
  ldr r1, =VTOR
  str r0, [r1]
  pend 0
  b 2f
2:
  bkpt #1
  .ltorg
endfunc reset

func flash_handler
  ldr r0, =which
  movs r1, #1
  str r1, [r0]
  bx lr
  .ltorg
endfunc flash_handler

func ram_handler
  ldr r0, =which
  movs r1, #2
  str r1, [r0]
  bx lr
  .ltorg
endfunc ram_handler
