@ Interrupt entry and return: one entry from an 8-byte aligned stack, one
@ from a stack that needs realigning; the handler records what it saw.
  .include "common.inc"
  vector_table irq0=record

  .bss
  .global seen_count, seen
seen_count: .space 4
@ Per entry: IPSR, LR, SP, stacked return address, stacked xPSR.
seen: .space 2 * 20

func reset
  ldr r0, =seen_count
  movs r1, #0
  str r1, [r0]
  pend 0
  b first_return
  .global first_return
first_return:
  sub sp, #4
  ldr r0, =0x10000000
  ldr r1, =0x11111111
  ldr r2, =0x22222222
  ldr r3, =0x33333333
  ldr r4, =0x12121212
  mov r12, r4
  ldr r4, =0x14141415
  mov lr, r4
  movs r4, #0
  pend 0
  b second_return
  .global second_return
second_return:
  bkpt #1
  .ltorg
endfunc reset

func record
  ldr r0, =seen_count
  ldr r1, [r0]
  adds r2, r1, #1
  str r2, [r0]
  movs r2, #20
  muls r1, r2
  ldr r0, =seen
  adds r0, r1
  mrs r1, ipsr
  str r1, [r0]
  mov r1, lr
  str r1, [r0, #4]
  mov r1, sp
  str r1, [r0, #8]
  ldr r1, [sp, #24]
  str r1, [r0, #12]
  ldr r1, [sp, #28]
  str r1, [r0, #16]
  @ Everything the frame holds is the handler's to clobber.
  movs r0, #0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r0
  bx lr
  .ltorg
endfunc record
