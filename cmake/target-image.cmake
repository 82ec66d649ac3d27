# Target build: the Cortex-M3 image Tarnwick (.elf, .hex, .map) and its size
# report, and the test images the emulated CPU runs beside it.
set(TW_TARGET_DIR ${CMAKE_SOURCE_DIR}/firmware/platform/target)
set(TW_LINKER_SCRIPT ${TW_TARGET_DIR}/tarnwick.ld)
set(TW_TARGET_SOURCES ${TW_TARGET_DIR}/startup.cpp ${TW_TARGET_DIR}/services.cpp ${TW_TARGET_DIR}/memfuncs.cpp)

# These loops must stay loops, not become calls to themselves.
set_source_files_properties(${TW_TARGET_DIR}/memfuncs.cpp PROPERTIES COMPILE_OPTIONS
                            -fno-tree-loop-distribute-patterns)

# NAME.elf and NAME.map from the given firmware sources and the target
# backend, built and linked as Tarnwick is; OPT gives the optimisation (-Os
# unless said).
function(tw_target_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPT" "")
  if(NOT arg_OPT)
    set(arg_OPT -Os)
  endif()
  add_executable(${name}.elf ${arg_UNPARSED_ARGUMENTS} ${TW_TARGET_SOURCES})
  target_include_directories(${name}.elf PRIVATE ${TW_FW_INCLUDES} ${TW_TARGET_DIR})
  # Optimised as OPT says whatever the build type; -g costs no flash and lets
  # the map, the debugger and the emulator name addresses. Source files are
  # recorded from the repository's root (firmware/app/Rx.cpp), so that
  # messages do not depend on where the tree was checked out; the
  # compilation directory is the root itself, so that a debugger started
  # anywhere finds the sources of this build.
  target_compile_options(${name}.elf PRIVATE ${TW_FW_FLAGS} ${arg_OPT} -g -ffunction-sections -fdata-sections
                         -fstack-usage -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                         -fdebug-prefix-map=${CMAKE_BINARY_DIR}=${CMAKE_SOURCE_DIR})
  target_link_options(${name}.elf PRIVATE -nostdlib -T ${TW_LINKER_SCRIPT}
                      -Wl,--gc-sections -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map
                      -Wl,--orphan-handling=error -Wl,--fatal-warnings -Wl,--warn-common)
  target_link_libraries(${name}.elf PRIVATE gcc)
  if(TW_LTO)
    target_compile_options(${name}.elf PRIVATE -flto)
    target_link_options(${name}.elf PRIVATE -flto ${arg_OPT} -ffunction-sections -fdata-sections -fstack-usage)
  endif()
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${TW_LINKER_SCRIPT})
endfunction()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
tw_target_image(Tarnwick ${TW_FW_APP} ${TW_FW_BLOCKS} ${TW_FW_COMMON})
# The handlers the image installs and the preemption priorities it gives
# them (regmap.h); the stack bound nests one handler per distinct level. The
# default handler serves the hard fault (-1) and NMI (-2), which preempt
# every configurable level.
set(TW_STACK_HANDLERS
    Modlink_RXISR=0 Hostlink_TXISR=1 ExInterrupt=7 IntDefaultHandler=-1 IntDefaultHandler=-2)
list(TRANSFORM TW_STACK_HANDLERS PREPEND --handler= OUTPUT_VARIABLE tw_handler_args)
set(TW_STACK_JSON ${CMAKE_CURRENT_BINARY_DIR}/Tarnwick.stack.json)
add_custom_command(
  TARGET Tarnwick.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:Tarnwick.elf> ${CMAKE_CURRENT_BINARY_DIR}/Tarnwick.hex
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/stack-bound.py --elf $<TARGET_FILE:Tarnwick.elf>
          --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM} --entry CyResetHandler ${tw_handler_args}
          --su ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/Tarnwick.elf.dir/**/*.su
          --reserved-symbol tw_stack_min --out ${TW_STACK_JSON}
  COMMAND ${CMAKE_COMMAND} -DTW_SIZE=${CMAKE_SIZE} -DTW_ELF=$<TARGET_FILE:Tarnwick.elf>
          -DTW_STACK_JSON=${TW_STACK_JSON} -P ${CMAKE_SOURCE_DIR}/cmake/size-report.cmake
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/Tarnwick.hex ${CMAKE_CURRENT_BINARY_DIR}/Tarnwick.map ${TW_STACK_JSON}
  VERBATIM)

# The same sources for the debugger: -Og keeps every line a place to stop at
# and every argument where gdb can read it.
tw_target_image(Tarnwick-debug OPT -Og ${TW_FW_APP} ${TW_FW_BLOCKS} ${TW_FW_COMMON})

# Test images: the firmware's blocks under a main of the test's own.
set(TW_TEST_IMAGE_DIR ${CMAKE_SOURCE_DIR}/tests/emu/firmware)
tw_target_image(HostlinkFlood ${TW_FW_BLOCKS} ${TW_FW_COMMON} ${TW_TEST_IMAGE_DIR}/hostlink_flood.cpp)
# Deliberate races that explore finds and random runs miss.
tw_target_image(RaceQueue ${TW_FW_BLOCKS} ${TW_FW_COMMON} ${TW_TEST_IMAGE_DIR}/race_queue.cpp)
tw_target_image(PlatformProbe ${TW_FW_COMMON} ${TW_TEST_IMAGE_DIR}/platform_probe.cpp)
tw_target_image(SemihostHello ${TW_FW_COMMON} ${TW_TEST_IMAGE_DIR}/semihost_hello.cpp)
tw_target_image(CoverageProbe ${TW_FW_COMMON} ${TW_TEST_IMAGE_DIR}/coverage_probe.cpp)
