# Target build: the Cortex-M3 image.
add_executable(Tarnwick.elf ${TW_FW_APP} ${TW_FW_BLOCKS} ${TW_FW_COMMON}
               ${CMAKE_SOURCE_DIR}/firmware/platform/target/startup.cpp)
target_include_directories(Tarnwick.elf PRIVATE ${TW_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/firmware/platform/target)
target_compile_options(Tarnwick.elf PRIVATE ${TW_FW_FLAGS})
