@ SysTick on the bus clock, picked by the value the probe's first register
@ reads; the probe's register 1 (offset 4) records times:
@   1 reload 999, polled: a write to the probe at the start, then one each
@     time COUNTFLAG reads set, three times; a second read shows it cleared
@   2 reload 0xFFFFFF: two reads of the count a delay loop apart, each
@     written to the probe at offset 8; then a write to the count clears it
@     and COUNTFLAG
@   3 reload 2399 with TICKINT: the handler writes the probe each run and
@     stops the timer after the fifth; the thread waits in a loop
  .include "common.inc"
  vector_table systick=tick_handler

  .bss
  .global calib_read, csr_reset, rvr_read, flag_again, cvr_cleared, csr_cleared, ticks
calib_read: .space 4
csr_reset: .space 4
rvr_read: .space 4
flag_again: .space 4
cvr_cleared: .space 4
csr_cleared: .space 4
ticks: .space 4

func reset
  ldr r0, =ticks
  movs r1, #0
  str r1, [r0]
  keep SYST_CALIB, calib_read
  keep SYST_CSR, csr_reset
  poke SYST_RVR, 0xFFFFFFFF
  keep SYST_RVR, rvr_read
  ldr r4, =PROBE
  ldr r5, [r4]
  cmp r5, #2
  beq count_mode
  cmp r5, #3
  beq tick_mode

  poke SYST_RVR, 999
  poke SYST_CVR, 0
  ldr r6, =SYST_CSR
  movs r7, #5
  str r7, [r4, #4]
  str r7, [r6]
  movs r3, #3
1:
  ldr r0, [r6]
  lsrs r0, r0, #17              @ COUNTFLAG into the carry
  bcc 1b
  str r0, [r4, #4]
  subs r3, #1
  bne 1b
  ldr r0, [r6]
  ldr r1, =flag_again
  str r0, [r1]
  finish 1

count_mode:
  poke SYST_RVR, 0x00FFFFFF
  poke SYST_CVR, 0
  poke SYST_CSR, 5
  movs r3, #10
4:
  subs r3, #1
  bne 4b
  ldr r6, =SYST_CVR
  ldr r0, [r6]
  str r0, [r4, #8]
  movs r3, #50
3:
  subs r3, #1
  bne 3b
  ldr r0, [r6]
  str r0, [r4, #8]
  str r0, [r6]                  @ any value clears the count
  ldr r0, [r6]
  ldr r1, =cvr_cleared
  str r0, [r1]
  ldr r0, =SYST_CSR
  ldr r0, [r0]
  ldr r1, =csr_cleared
  str r0, [r1]
  finish 2

tick_mode:
  poke SHPR3, 0x80000000        @ SysTick 0x80
  poke SYST_RVR, 2399
  poke SYST_CVR, 0
  ldr r6, =SYST_CSR
  movs r7, #7
  str r7, [r4, #4]
  str r7, [r6]
  ldr r5, =ticks
2:
  ldr r0, [r5]
  cmp r0, #5
  bne 2b
  finish 3
  .ltorg
endfunc reset

func tick_handler
  ldr r0, =PROBE
  str r0, [r0, #4]
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  cmp r1, #5
  bne 1f
  ldr r0, =SYST_CSR
  movs r1, #0
  str r1, [r0]
1:
  bx lr
  .ltorg
endfunc tick_handler
