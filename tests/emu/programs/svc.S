@ SVC and the SVCall exception, picked by the value the probe's first
@ register reads:
@   1 svc in thread mode: SVCall runs and returns after the instruction
@   2 svc with PRIMASK set: SVCall (priority 0) cannot be taken, so the hard
@     fault takes its place
@   3 svc in a handler less urgent than SVCall: SVCall nests
@   4 svc in a handler more urgent than SVCall: the hard fault
@   5 svc in the hard fault handler: the core locks up
@ Every mode first writes all ones to SHPR2 and keeps what reads back.
  .include "common.inc"
  vector_table irq0=irq_svc, hardfault=fault_handler, svcall=svc_handler

  .bss
  .global mode, shpr2_read, svc_count, svc_ipsr, svc_lr, svc_pc, svc_imm, fault_count, fault_ipsr, fault_pc
mode: .space 4
shpr2_read: .space 4
svc_count: .space 4
svc_ipsr: .space 4
svc_lr: .space 4
svc_pc: .space 4
svc_imm: .space 4
fault_count: .space 4
fault_ipsr: .space 4
fault_pc: .space 4

  .macro set_shpr2 value
  ldr r6, =SHPR2
  ldr r7, =\value
  str r7, [r6]
  .endm

func reset
  ldr r0, =svc_count
  movs r1, #0
  str r1, [r0]
  ldr r0, =fault_count
  str r1, [r0]
  ldr r4, =PROBE
  ldr r5, [r4]
  ldr r0, =mode
  str r5, [r0]
  set_shpr2 0xFFFFFFFF
  ldr r7, [r6]
  ldr r0, =shpr2_read
  str r7, [r0]
  set_shpr2 0
  cmp r5, #2
  beq masked
  cmp r5, #3
  beq nested
  cmp r5, #4
  beq escalated
  cmp r5, #5
  beq in_fault
  svc #5
  .global after_thread_svc
after_thread_svc:
  finish 1
masked:
  cpsid i
  svc #6
  .global after_masked_svc
after_masked_svc:
  finish 2
nested:
  set_shpr2 0x40000000
  priority 0, 0x60
  pend 0
  isb
  finish 3
escalated:
  set_shpr2 0x80000000
  priority 0, 0x20
  pend 0
  isb
  finish 4
in_fault:
  .short 0xde00
  b .
  .ltorg
endfunc reset

func irq_svc
  svc #7
  .global after_irq_svc
after_irq_svc:
  bx lr
endfunc irq_svc

@ Keeps what the exception saw: IPSR, LR, the stacked return address and
@ the immediate of the svc before it.
func svc_handler
  ldr r0, =svc_count
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  mrs r1, ipsr
  ldr r0, =svc_ipsr
  str r1, [r0]
  mov r1, lr
  ldr r0, =svc_lr
  str r1, [r0]
  ldr r1, [sp, #24]
  ldr r0, =svc_pc
  str r1, [r0]
  subs r1, #2
  ldrb r1, [r1]
  ldr r0, =svc_imm
  str r1, [r0]
  bx lr
  .ltorg
endfunc svc_handler

func fault_handler
  ldr r0, =fault_count
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  mrs r1, ipsr
  ldr r0, =fault_ipsr
  str r1, [r0]
  ldr r1, [sp, #24]
  ldr r0, =fault_pc
  str r1, [r0]
  ldr r0, =mode
  ldr r0, [r0]
  cmp r0, #5
  bne 1f
  svc #8
1:
  movs r0, #99
  bkpt #1
  .ltorg
endfunc fault_handler
