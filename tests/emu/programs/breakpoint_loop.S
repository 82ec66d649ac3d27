@ A breakpoint in an endless loop: resumed, it comes round again and again.
@ It touches no device, so tarnwick-sim runs it on the plain board.
  .include "common.inc"
  vector_table

func reset
  movs r0, #3
again:
  bkpt #1
  b again
endfunc reset
