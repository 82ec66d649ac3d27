@ Semihosting calls, one case for each value the test sets in the probe's
@ first register. The answer of each call that answers is written to the
@ probe's second register; a write to its third would mean the program went
@ on past an exit.
  .include "common.inc"
  vector_table

  .equ SYS_OPEN, 0x01
  .equ SYS_WRITEC, 0x03
  .equ SYS_WRITE0, 0x04
  .equ SYS_WRITE, 0x05
  .equ SYS_ISTTY, 0x09
  .equ SYS_CLOCK, 0x10
  .equ SYS_ERRNO, 0x13
  .equ SYS_EXIT, 0x18
  .equ SYS_EXIT_EXTENDED, 0x20
  .equ APPLICATION_EXIT, 0x20026
  .equ RUN_TIME_ERROR, 0x20023

  @ Call \op with r1 as it is; the answer to the probe.
  .macro call op
  movs r0, #\op
  bkpt 0xAB
  str r0, [r2, #4]
  .endm

func reset
  ldr r2, =PROBE
  ldr r3, [r2]
  cmp r3, #1
  beq exit_extended
  cmp r3, #2
  beq exit_error
  cmp r3, #3
  beq not_offered
  cmp r3, #4
  beq bad_string
  cmp r3, #5
  beq bad_handle
  @ 0: each console call, then a normal end.
  ldr r1, =letter
  movs r0, #SYS_WRITEC
  bkpt 0xAB
  ldr r1, =text
  movs r0, #SYS_WRITE0
  bkpt 0xAB
  ldr r1, =open_tt
  call SYS_OPEN
  ldr r1, =write_console
  call SYS_WRITE
  ldr r1, =console
  call SYS_ISTTY
  ldr r1, =open_file
  call SYS_OPEN
  call SYS_ERRNO
  ldr r1, =APPLICATION_EXIT
  movs r0, #SYS_EXIT
  bkpt 0xAB
  b past_exit
exit_extended:
  ldr r1, =exit_seven
  movs r0, #SYS_EXIT_EXTENDED
  bkpt 0xAB
  b past_exit
exit_error:
  ldr r1, =RUN_TIME_ERROR
  movs r0, #SYS_EXIT
  bkpt 0xAB
  b past_exit
not_offered:
  call SYS_CLOCK
  b past_exit
bad_string:
  ldr r1, =0x30000000
  movs r0, #SYS_WRITE0
  bkpt 0xAB
  b past_exit
bad_handle:
  ldr r1, =write_nowhere
  call SYS_WRITE
  call SYS_ERRNO
  ldr r1, =console
  call SYS_ISTTY
  ldr r1, =APPLICATION_EXIT
  movs r0, #SYS_EXIT
  bkpt 0xAB
past_exit:
  ldr r2, =PROBE
  str r2, [r2, #8]
  b parked
  .ltorg
endfunc reset

func parked
  b .
endfunc parked

  .text
  .align 2
letter: .ascii "<"
  .align 2
text: .asciz "console>\n"
  .align 2
tt: .ascii ":tt"
  .align 2
file: .ascii "out.txt"
  .align 2
line: .ascii "written\n"
  .align 2
open_tt: .word tt, 4, 3
open_file: .word file, 4, 7
write_console: .word 1, line, 8
write_nowhere: .word 7, line, 8
console: .word 1
exit_seven: .word APPLICATION_EXIT, 7
