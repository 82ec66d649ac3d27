# Host build: the firmware as a loadable library, the virtual board, the
# tools and the tests.
find_package(GTest REQUIRED)

# g++ 12 reports false -Wrestrict hits inside std::string at -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
find_package(Threads REQUIRED)

set(TW_SAN OFF)
if(TW_SANITIZE OR TW_FUZZ)
  set(TW_SAN ON)
  set(TW_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${TW_SAN_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
# Optimised builds: programs that are not position independent and carry
# their C++ runtime, so a short run does not spend its start-up on tens of
# thousands of relocations and the symbol binding of shared libraries.
if(NOT TW_SAN)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie;-static-libstdc++;-static-libgcc>")
endif()
# Profile-guided optimisation of the optimised build (scripts/build-release.sh
# takes both steps): GENERATE builds programs that record where they spend
# their time into TW_PGO_DIR, USE compiles with that record and optimises
# across files at link time. The record's file names leave out the build
# folder, so one build's record serves the other. Not the firmware library:
# the board names its functions by their symbols, which neither may split or
# clone. Where the record is missing or older than a source, that code is
# compiled as without it.
set(TW_PGO OFF CACHE STRING "Profile-guided optimisation: OFF, GENERATE or USE")
set_property(CACHE TW_PGO PROPERTY STRINGS OFF GENERATE USE)
set(TW_PGO_DIR "" CACHE PATH "Where the profile is written (GENERATE) and read (USE)")
if(NOT TW_PGO STREQUAL "OFF")
  if(TW_SAN OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR TW_PGO_DIR STREQUAL "")
    message(FATAL_ERROR "TW_PGO needs an optimised g++ build without sanitizers and TW_PGO_DIR")
  endif()
  set(TW_PGO_FLAGS -fprofile-dir=${TW_PGO_DIR} -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  if(TW_PGO STREQUAL "GENERATE")
    list(APPEND TW_PGO_FLAGS -fprofile-generate -fprofile-update=single)
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fprofile-generate>")
  elseif(TW_PGO STREQUAL "USE")
    list(APPEND TW_PGO_FLAGS -fprofile-use -fprofile-partial-training -Wno-missing-profile
         -Wno-coverage-mismatch)
  else()
    message(FATAL_ERROR "TW_PGO is OFF, GENERATE or USE, not ${TW_PGO}")
  endif()
  add_compile_options("$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,tarnwick_fw>>:${TW_PGO_FLAGS}>")
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  # Across files, g++ 12 reports false -Wstringop-overflow hits inside
  # std::string (in nlohmann's exceptions); the other builds keep the check.
  add_link_options(-Wno-stringop-overflow)
endif()
if(TW_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang and its libFuzzer (cmake --preset fuzz)")
endif()
# Coverage for libFuzzer, on the board and the tools. Not on the firmware
# library: every copy loaded is a module of its own to libFuzzer.
set(TW_FUZZ_COVERAGE $<$<BOOL:${TW_FUZZ}>:-fsanitize=fuzzer-no-link>)

# The image the host build measures its cycle table on, and that the image
# tests, the benchmark and the fuzz seeds use: the arm preset's by default.
set(TW_IMAGE ${CMAKE_SOURCE_DIR}/build/arm/Tarnwick.elf CACHE FILEPATH
    "The Tarnwick image the host build measures its costs on and the image tests check")
get_filename_component(TW_IMAGE_DIR ${TW_IMAGE} DIRECTORY)
# Its debug build beside it (-Og, the same sources).
set(TW_DEBUG_IMAGE ${TW_IMAGE_DIR}/Tarnwick-debug.elf CACHE FILEPATH
    "The debug build of the image, which the gdb tests and the scenarios run too")

# Where an install puts the programs and the firmware library they load
# (cmake/install.cmake): the host core finds the library by the path from
# the one folder to the other.
set(CMAKE_INSTALL_DOCDIR share/doc/tarnwick CACHE PATH "Documentation (README.md, docs/)")
include(GNUInstallDirs)
set(TW_INSTALL_FIRMWARE_DIR ${CMAKE_INSTALL_LIBDIR}/tarnwick)
cmake_path(ABSOLUTE_PATH TW_INSTALL_FIRMWARE_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE TW_INSTALL_FULL_FIRMWARE_DIR)
file(RELATIVE_PATH TW_FIRMWARE_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR} ${TW_INSTALL_FULL_FIRMWARE_DIR})

add_subdirectory(firmware)
add_subdirectory(board)
add_subdirectory(tools)
include(cmake/install.cmake)

enable_testing()
include(GoogleTest)
add_subdirectory(tests)
