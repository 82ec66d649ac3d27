/* Layout of the small test programs: the chip's flash and SRAM. */
MEMORY
{
  flash (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  ram   (rwx) : ORIGIN = 0x1FFF8000, LENGTH = 64K
}

ENTRY(reset)

SECTIONS
{
  .vectors ORIGIN(flash) : { KEEP(*(.vectors)) } > flash
  .text : { *(.text .text.*) } > flash
  /* Not zeroed: a program sets what it reads. */
  .bss (NOLOAD) : ALIGN(256)
  {
    *(.bss .bss.*)
    . = ALIGN(4);
    tw_bss_end = .;
  } > ram
}
