@ One fault per run, picked by the value the probe's first register reads,
@ and the fault status it leaves. Each fault handler keeps IPSR, CFSR, HFSR,
@ MMFAR, BFAR and the stacked PC, writes CFSR and HFSR back (write one to
@ clear), keeps what they read then and ends at a breakpoint with reason 99.
@   1 undefined instruction          8 svc with PRIMASK set
@   2 branch to an even address      9 as 3, bus faults enabled
@   3 read outside the memory map   10 as 1, usage faults enabled
@   4 write outside the memory map  11 exception return to a handler from
@   5 fetch outside the memory map     the only one active
@   6 fetch from the system region  12 as 6, memory management faults enabled
@   7 write to flash                13 as 9 with PRIMASK set
  .include "common.inc"
  vector_table irq0=bad_return, hardfault=fault, memmanage=fault, busfault=fault, usagefault=fault

  .equ UNMAPPED_DATA, 0x60000000
  .equ UNMAPPED_CODE, 0x70000000
  .equ SYSTEM_CODE, 0xE0100000

  .bss
  .global seen_ipsr, seen_cfsr, seen_hfsr, seen_mmfar, seen_bfar, seen_pc, cleared_cfsr, cleared_hfsr
seen_ipsr: .space 4
seen_cfsr: .space 4
seen_hfsr: .space 4
seen_mmfar: .space 4
seen_bfar: .space 4
seen_pc: .space 4
cleared_cfsr: .space 4
cleared_hfsr: .space 4

  .macro mode n, label
  cmp r0, #\n
  beq \label
  .endm

func reset
  ldr r4, =PROBE
  ldr r0, [r4]
  cmp r0, #9
  beq enable_bus
  cmp r0, #13
  beq enable_bus
  cmp r0, #10
  beq enable_usage
  cmp r0, #12
  beq enable_mem
  b pick
enable_bus:
  poke SHCSR, 0x00020000
  b pick
enable_usage:
  poke SHCSR, 0x00040000
  b pick
enable_mem:
  poke SHCSR, 0x00010000
pick:
  ldr r0, [r4]
  mode 1, undefined
  mode 2, even
  mode 3, read_unmapped
  mode 4, write_unmapped
  mode 5, fetch_unmapped
  mode 6, fetch_system
  mode 7, write_flash
  mode 8, masked_svc
  mode 9, read_unmapped
  mode 10, undefined
  mode 11, return_to_handler
  mode 12, fetch_system
  mode 13, masked_read
  finish 1
undefined:
  nop
  .global udf_here
udf_here:
  .short 0xde00
  b .
even:
  ldr r1, =even_target
  bx r1
read_unmapped:
  ldr r1, =UNMAPPED_DATA
  .global read_here
read_here:
  ldr r0, [r1]
  b .
write_unmapped:
  ldr r1, =UNMAPPED_DATA + 8
  str r0, [r1]
  b .
fetch_unmapped:
  ldr r1, =UNMAPPED_CODE + 1
  bx r1
fetch_system:
  ldr r1, =SYSTEM_CODE + 1
  bx r1
write_flash:
  ldr r1, =0x100
  str r0, [r1]
  b .
masked_svc:
  cpsid i
  svc #3
  b .
return_to_handler:
  pend 0
  isb
  b .
masked_read:
  cpsid i
  ldr r1, =UNMAPPED_DATA
  ldr r0, [r1]
  b .
  .ltorg
endfunc reset

  .text
  .align 2
  .global even_target
even_target:
  nop
  b .

func bad_return
  ldr r0, =0xFFFFFFF1
  bx r0
  .ltorg
endfunc bad_return

func fault
  mrs r0, ipsr
  ldr r1, =seen_ipsr
  str r0, [r1]
  keep CFSR, seen_cfsr
  keep HFSR, seen_hfsr
  keep MMFAR, seen_mmfar
  keep BFAR, seen_bfar
  ldr r0, [sp, #24]
  ldr r1, =seen_pc
  str r0, [r1]
  ldr r2, =CFSR
  ldr r0, [r2]
  str r0, [r2]
  ldr r2, =HFSR
  ldr r0, [r2]
  str r0, [r2]
  keep CFSR, cleared_cfsr
  keep HFSR, cleared_hfsr
  movs r0, #99
  bkpt #1
  .ltorg
endfunc fault
