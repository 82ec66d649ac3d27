# Prints the image's flash and RAM use and its worst-case stack. Run with -P,
# given TW_SIZE (the size tool), TW_ELF and TW_STACK_JSON (the stack bound's
# analysis). Flash holds text and the initial data; RAM holds data and bss.
# Fails when the image does not fit or reserves less stack than the bound.
set(flash_size 262144)
set(ram_size 65536)

execute_process(COMMAND ${TW_SIZE} -B ${TW_ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size report: ${TW_SIZE} failed on ${TW_ELF}")
endif()
# Second line: text data bss dec hex filename
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${out}")
if(NOT row)
  message(FATAL_ERROR "size report: cannot read the output of ${TW_SIZE}:\n${out}")
endif()
set(text ${CMAKE_MATCH_1})
set(data ${CMAKE_MATCH_2})
set(bss ${CMAKE_MATCH_3})
math(EXPR flash "${text} + ${data}")
math(EXPR ram "${data} + ${bss}")

# The span of SRAM that static storage occupies, holes between its sections
# included: what the stack cannot have.
set(sram_base 536838144)  # 0x1FFF8000
math(EXPR sram_end "${sram_base} + ${ram_size}")
execute_process(COMMAND ${TW_SIZE} -A ${TW_ELF} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size report: ${TW_SIZE} -A failed on ${TW_ELF}")
endif()
string(REPLACE "\n" ";" section_lines "${sections}")
set(span_low "")
set(span_high "")
foreach(line IN LISTS section_lines)
  if(line MATCHES "^[.][A-Za-z0-9_.]+[ \t]+([0-9]+)[ \t]+([0-9]+)")
    set(size ${CMAKE_MATCH_1})
    set(addr ${CMAKE_MATCH_2})
    if(size GREATER 0 AND NOT addr LESS sram_base AND addr LESS sram_end)
      math(EXPR top "${addr} + ${size}")
      if(span_low STREQUAL "" OR addr LESS span_low)
        set(span_low ${addr})
      endif()
      if(span_high STREQUAL "" OR top GREATER span_high)
        set(span_high ${top})
      endif()
    endif()
  endif()
endforeach()
set(span 0)
if(NOT span_low STREQUAL "")
  math(EXPR span "${span_high} - ${span_low}")
endif()

# Percentage with one decimal, rounded.
function(tw_percent used total out)
  math(EXPR tenths "(${used} * 1000 + ${total} / 2) / ${total}")
  math(EXPR whole "${tenths} / 10")
  math(EXPR frac "${tenths} % 10")
  set(${out} "${whole}.${frac}%" PARENT_SCOPE)
endfunction()
tw_percent(${flash} ${flash_size} flash_pct)
tw_percent(${ram} ${ram_size} ram_pct)

file(READ ${TW_STACK_JSON} stack_json)
string(JSON stack_bound GET "${stack_json}" bound)
string(JSON stack_reserved GET "${stack_json}" reserved)
string(JSON thread_bytes GET "${stack_json}" thread bytes)
string(JSON levels LENGTH "${stack_json}" nesting)
set(nesting "")
if(levels GREATER 0)
  math(EXPR last "${levels} - 1")
  foreach(i RANGE ${last})
    string(JSON handler GET "${stack_json}" nesting ${i} handler)
    string(JSON prio GET "${stack_json}" nesting ${i} priority)
    string(JSON used GET "${stack_json}" nesting ${i} handler_bytes)
    string(JSON frame GET "${stack_json}" nesting ${i} frame_bytes)
    string(APPEND nesting " + ${frame}+${used} ${handler} (${prio})")
  endforeach()
endif()

message("Tarnwick size:\n"
        "  flash ${flash} of ${flash_size} bytes (${flash_pct})   text ${text} + data ${data}\n"
        "  RAM   ${ram} of ${ram_size} bytes (${ram_pct})   data ${data} + bss ${bss}\n"
        "  static storage spans ${span} bytes of SRAM, holes included\n"
        "  stack bound ${stack_bound} bytes, ${stack_reserved} reserved   thread ${thread_bytes}${nesting}")
if(flash GREATER flash_size OR ram GREATER ram_size)
  message(FATAL_ERROR "Tarnwick does not fit the device")
endif()
if(stack_reserved LESS stack_bound)
  message(FATAL_ERROR "Tarnwick's worst-case stack is ${stack_bound} bytes, but the linker script reserves "
                      "only ${stack_reserved} (tw_stack_min in tarnwick.ld): raise it")
endif()
