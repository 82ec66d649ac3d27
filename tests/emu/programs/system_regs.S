@ The system control block as the emulated core sees it, picked by the value
@ the probe's first register reads:
@   1 PendSV: set through ICSR from the thread (taken at once), from a more
@     urgent handler (waits, then runs after it), and with PRIMASK set then
@     cleared through ICSR (never runs)
@   2 AIRCR written with PRIGROUP 5 but no key: irq1 (0x40) pre-empts irq0
@     (0x60)
@   3 AIRCR written with PRIGROUP 5 and its key: both in one group, irq1
@     waits for irq0 to return
@ Every mode first keeps what CCR, AIRCR and ICSR read at reset, and SHPR1-3
@ and SHCSR after writing all ones.
  .include "common.inc"
  vector_table irq0=irq_first, irq1=irq_second, pendsv=pendsv_handler

  .bss
  .global log_len, log, ccr_read, aircr_reset, icsr_reset, shpr1_read, shpr2_read, shpr3_read, shcsr_read
  .global aircr_read, pendsv_ipsr, icsr_in_pendsv, icsr_in_irq, icsr_masked, icsr_cleared
log_len: .space 4
log: .space 16 * 4
ccr_read: .space 4
aircr_reset: .space 4
icsr_reset: .space 4
shpr1_read: .space 4
shpr2_read: .space 4
shpr3_read: .space 4
shcsr_read: .space 4
aircr_read: .space 4
pendsv_ipsr: .space 4
icsr_in_pendsv: .space 4
icsr_in_irq: .space 4
icsr_masked: .space 4
icsr_cleared: .space 4

func reset
  ldr r0, =log_len
  movs r1, #0
  str r1, [r0]
  keep CCR, ccr_read
  keep AIRCR, aircr_reset
  keep ICSR, icsr_reset
  poke SHPR1, 0xFFFFFFFF
  keep SHPR1, shpr1_read
  poke SHPR2, 0xFFFFFFFF
  keep SHPR2, shpr2_read
  poke SHPR3, 0xFFFFFFFF
  keep SHPR3, shpr3_read
  poke SHCSR, 0xFFFFFFFF
  keep SHCSR, shcsr_read
  poke SHCSR, 0
  poke SHPR1, 0
  poke SHPR2, 0
  ldr r4, =PROBE
  ldr r5, [r4]
  cmp r5, #1
  beq pendsv_mode
  @ Modes 2 and 3: the grouping test.
  ldr r7, =0x00000500
  cmp r5, #3
  bne 1f
  ldr r7, =0x05FA0500
1:
  ldr r6, =AIRCR
  str r7, [r6]
  keep AIRCR, aircr_read
  priority 0, 0x60
  priority 1, 0x40
  pend 0
  isb
  mark 9
  finish 2

pendsv_mode:
  poke SHPR3, 0x00C00000      @ PendSV 0xC0
  priority 0, 0x40
  poke ICSR, 0x10000000       @ PENDSVSET
  isb
  mark 5
  pend 0
  isb
  mark 6
  cpsid i
  poke ICSR, 0x10000000
  keep ICSR, icsr_masked
  poke ICSR, 0x08000000       @ PENDSVCLR
  keep ICSR, icsr_cleared
  cpsie i
  isb
  mark 9
  finish 1
  .ltorg
endfunc reset

func pendsv_handler
  mark 1
  mrs r1, ipsr
  ldr r0, =pendsv_ipsr
  str r1, [r0]
  keep ICSR, icsr_in_pendsv
  bx lr
  .ltorg
endfunc pendsv_handler

@ Mode 1: pends PendSV, which is less urgent and so waits. Modes 2 and 3:
@ pends irq1, which pre-empts unless it shares the group.
func irq_first
  push {r4, r5, lr}
  mark 2
  ldr r4, =PROBE
  ldr r5, [r4]
  cmp r5, #1
  bne 1f
  poke ICSR, 0x10000000
  keep ICSR, icsr_in_irq
  b 2f
1:
  pend 1
2:
  isb
  mark 3
  pop {r4, r5, pc}
  .ltorg
endfunc irq_first

func irq_second
  mark 4
  bx lr
  .ltorg
endfunc irq_second
