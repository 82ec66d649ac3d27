/* Memory layout of the Tarnwick image on the Cortex-M3. */

MEMORY
{
  flash (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  ram   (rwx) : ORIGIN = 0x1FFF8000, LENGTH = 64K
}

ENTRY(CyResetHandler)

/* Full descending stack from the top of SRAM down towards the end of .bss. */
tw_stack_top = ORIGIN(ram) + LENGTH(ram);
/* The least room the stack must have. The build computes the worst case
   (the deepest call chain plus one exception frame and handler per
   preemption level, cmake/stack-bound.py) and fails if this is less. */
tw_stack_min = 2K;

/* One segment per kind of memory, so that a loader sees flash contents,
   the initial data (run in SRAM, stored in flash) and the zeroed area apart,
   and no segment is writable and executable at once. */
PHDRS
{
  text PT_LOAD FLAGS(5);     /* r-x */
  vectors PT_LOAD FLAGS(6);  /* rw-, the RAM vector table: built by start-up */
  data PT_LOAD FLAGS(6);     /* rw- */
  bss  PT_LOAD FLAGS(6);     /* rw- */
}

SECTIONS
{
  .vectors ORIGIN(flash) :
  {
    KEEP(*(.vectors))
  } > flash :text

  .text :
  {
    *(.text .text.*)
    /* Linker stubs: interworking and veneers, empty for Thumb-only code. */
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } > flash :text

  .rodata :
  {
    *(.rodata .rodata.*)
  } > flash :text

  /* Start-up runs no constructors. These stay as sections with bounds so
     that a test can see they are empty; the build fails if they are not. */
  .init_array :
  {
    tw_init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    tw_init_array_end = .;
  } > flash :text

  .fini_array :
  {
    tw_fini_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP(*(.fini_array))
    tw_fini_array_end = .;
  } > flash :text

  /* The RAM vector table needs 256-byte alignment: first in SRAM, whose
     start has it, it costs no padding, and the small statics pack behind
     it. Start-up writes all of it, so it is neither loaded nor zeroed. */
  .ram_vectors ORIGIN(ram) (NOLOAD) :
  {
    KEEP(*(.bss.CyRamVectors))
  } > ram :vectors

  .data : ALIGN(4)
  {
    tw_data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    tw_data_end = .;
  } > ram AT > flash :data
  tw_data_load = LOADADDR(.data);

  /* Loaded nowhere: its load address is its run address, not a place in
     flash after the initial data. */
  .bss (NOLOAD) : ALIGN(4)
  {
    tw_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    tw_bss_end = .;
  } > ram AT > ram :bss

  /* No exceptions, so no unwind tables; no loader, so no indirect functions. */
  /DISCARD/ :
  {
    *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*)
    *(.iplt .igot.plt .rel.iplt)
  }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_frame 0 : { *(.debug_frame) }
}

ASSERT(SIZEOF(.vectors) == 16 * 4, "the flash vector table must have the 16 system exception entries")
ASSERT(SIZEOF(.ram_vectors) == 48 * 4, "the RAM vector table must have 48 entries")
ASSERT(ADDR(.ram_vectors) % 256 == 0, "the RAM vector table must be 256-byte aligned")
ASSERT(SIZEOF(.init_array) == 0, "static objects need dynamic initialisation, which start-up does not run")
ASSERT(SIZEOF(.fini_array) == 0, "static objects need destruction, which never happens")
ASSERT(tw_stack_top - tw_bss_end >= tw_stack_min, "static storage leaves too little room for the stack")
