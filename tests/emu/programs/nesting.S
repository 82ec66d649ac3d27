@ Priorities: irq1 (priority 4) makes irq2 (4), irq3 (6) and irq0 (0)
@ pending; only irq0 pre-empts it. Each handler appends its mark to a log.
  .include "common.inc"
  vector_table irq0=urgent, irq1=first, irq2=same, irq3=lower

  .bss
  .global log_len, log, lr_first, lr_urgent
log_len: .space 4
log: .space 16 * 4
lr_first: .space 4
lr_urgent: .space 4

func reset
  ldr r0, =log_len
  movs r1, #0
  str r1, [r0]
  priority 0, 0x00
  priority 1, 0x80
  priority 2, 0x80
  priority 3, 0xC0
  ldr r6, =NVIC_SETENA
  movs r7, #0x0F
  str r7, [r6]
  ldr r6, =NVIC_SETPEND
  movs r7, #0x02
  str r7, [r6]
  b done
done:
  mark 9
  bkpt #1
  .ltorg
endfunc reset

@ 36 instructions from entry to its return, irq0's excluded.
func first
  mov r3, lr
  ldr r0, =lr_first
  str r3, [r0]
  mark 1
  ldr r6, =NVIC_SETPEND
  movs r7, #0x0C
  str r7, [r6]
  b 1f
1:
  mark 2
  ldr r6, =NVIC_SETPEND
  movs r7, #0x01
  str r7, [r6]
  b 2f
2:
  mark 3
  bx lr
  .ltorg
endfunc first

func urgent
  mov r3, lr
  ldr r0, =lr_urgent
  str r3, [r0]
  mark 4
  bx lr
  .ltorg
endfunc urgent

func same
  mark 5
  bx lr
  .ltorg
endfunc same

func lower
  mark 6
  bx lr
  .ltorg
endfunc lower
