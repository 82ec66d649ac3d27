@ Thread code on the process stack (CONTROL.SPSEL = 1): an interrupt stacks
@ its frame there and runs on the main stack with EXC_RETURN 0xFFFFFFFD; a
@ more urgent one nests on the main stack; the return unstacks from the
@ process stack and leaves the thread on it. Then an svc does the same.
  .include "common.inc"
  vector_table irq0=outer, irq1=inner, svcall=svc_handler

  .equ PROCESS_TOP, 0x20006000

  .bss
  .global thread_sp, outer_lr, outer_sp, outer_msp, outer_psp, outer_control, outer_stacked_pc
  .global inner_lr, inner_sp, after_sp, after_control, after_psp, after_msp, after_regs
  .global svc_lr, svc_psp, svc_sp, final_sp
thread_sp: .space 4
outer_lr: .space 4
outer_sp: .space 4
outer_msp: .space 4
outer_psp: .space 4
outer_control: .space 4
outer_stacked_pc: .space 4
inner_lr: .space 4
inner_sp: .space 4
after_sp: .space 4
after_control: .space 4
after_psp: .space 4
after_msp: .space 4
after_regs: .space 5 * 4
svc_lr: .space 4
svc_psp: .space 4
svc_sp: .space 4
final_sp: .space 4

  .macro save reg, dest
  ldr r7, =\dest
  str \reg, [r7]
  .endm

func reset
  ldr r0, =PROCESS_TOP
  msr psp, r0
  movs r0, #2
  msr control, r0
  isb
  mov r0, sp
  save r0, thread_sp
  priority 0, 0x80
  priority 1, 0x40
  ldr r0, =0x10101010
  ldr r1, =0x11111111
  ldr r2, =0x22222222
  ldr r3, =0x33333333
  ldr r4, =0x12121212
  mov r12, r4
  ldr r6, =NVIC_SETENA
  movs r7, #1
  str r7, [r6]
  ldr r6, =NVIC_SETPEND
  str r7, [r6]
  .global after_pend
after_pend:
  isb
  mov r5, sp
  save r5, after_sp
  mrs r5, control
  save r5, after_control
  mrs r5, psp
  save r5, after_psp
  mrs r5, msp
  save r5, after_msp
  ldr r7, =after_regs
  str r0, [r7]
  str r1, [r7, #4]
  str r2, [r7, #8]
  str r3, [r7, #12]
  mov r5, r12
  str r5, [r7, #16]
  svc #1
  mov r5, sp
  save r5, final_sp
  finish 1
  .ltorg
endfunc reset

func outer
  mov r0, lr
  save r0, outer_lr
  mov r0, sp
  save r0, outer_sp
  mrs r0, msp
  save r0, outer_msp
  mrs r0, psp
  save r0, outer_psp
  mrs r0, control
  save r0, outer_control
  mrs r0, psp
  ldr r0, [r0, #24]
  save r0, outer_stacked_pc
  @ Clobber what the frame holds; the return brings it back.
  movs r0, #0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r0
  ldr r6, =NVIC_SETENA
  movs r7, #2
  str r7, [r6]
  ldr r6, =NVIC_SETPEND
  str r7, [r6]
  isb
  bx lr
  .ltorg
endfunc outer

func inner
  mov r0, lr
  save r0, inner_lr
  mov r0, sp
  save r0, inner_sp
  bx lr
  .ltorg
endfunc inner

func svc_handler
  mov r0, lr
  save r0, svc_lr
  mrs r0, psp
  save r0, svc_psp
  mov r0, sp
  save r0, svc_sp
  bx lr
  .ltorg
endfunc svc_handler
