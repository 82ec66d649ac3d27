@ One fault per run, picked by the value the probe's first register reads.
  .include "common.inc"
  vector_table

  .equ UNMAPPED_DATA, 0x60000000
  .equ UNMAPPED_CODE, 0x70000000
  @ The top page of the external RAM region: nothing on the chip there.
  .equ EMPTY_TOP, 0x9FFFF000

func reset
  ldr r4, =PROBE
  ldr r0, [r4]
  cmp r0, #1
  beq undefined
  cmp r0, #2
  beq read_unmapped
  cmp r0, #3
  beq write_unmapped
  cmp r0, #4
  beq fetch_unmapped
  cmp r0, #5
  beq write_flash
  cmp r0, #6
  beq read_top
  cmp r0, #7
  beq write_top
  cmp r0, #8
  beq fetch_top
  cmp r0, #9
  beq fetch_data
  bkpt #1
undefined:
  nop
  .global udf_here
udf_here:
  .short 0xde00
  b .
read_unmapped:
  ldr r1, =UNMAPPED_DATA
  ldr r0, [r1]
  b .
write_unmapped:
  ldr r1, =UNMAPPED_DATA + 8
  str r0, [r1]
  b .
fetch_unmapped:
  ldr r1, =UNMAPPED_CODE + 1
  bx r1
write_flash:
  ldr r1, =0x100
  str r0, [r1]
  b .
read_top:
  ldr r1, =EMPTY_TOP
  ldr r0, [r1]
  b .
write_top:
  ldr r1, =EMPTY_TOP + 4
  str r0, [r1]
  b .
fetch_top:
  ldr r1, =EMPTY_TOP + 1
  bx r1
fetch_data:
  ldr r1, =UNMAPPED_DATA + 1
  bx r1
  .ltorg
endfunc reset
