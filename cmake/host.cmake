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

# The firmware, host build. Every run has a copy of this library to itself
# (board/include/tw/board/firmware_library.h).
add_library(tarnwick_fw SHARED ${TW_FW_APP} ${TW_FW_BLOCKS} ${TW_FW_COMMON}
            ${CMAKE_SOURCE_DIR}/firmware/platform/host/host_backend.cpp)
target_include_directories(tarnwick_fw PRIVATE ${TW_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/firmware/platform/host
                           ${TW_HOST_PORT_INCLUDE})
# The board unwinds a finished run through the firmware's frames, so they
# need unwind tables although the firmware itself throws nothing. g++ marks
# some statics unique across copies (STB_GNU_UNIQUE), which would keep a
# closed copy loaded; clang never does.
target_compile_options(tarnwick_fw PRIVATE ${TW_FW_FLAGS} -fasynchronous-unwind-tables
                       $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique> $<$<BOOL:${TW_SAN}>:-fno-sanitize=vptr>)
target_link_options(tarnwick_fw PRIVATE -Wl,-Bsymbolic)
# clang's sanitizer runtimes live in the executable, which hands their entry
# points to the library as it loads (g++'s are shared libraries of their
# own): only then may the library leave symbols undefined.
if(NOT (TW_SAN AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  target_link_options(tarnwick_fw PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(tarnwick_fw PROPERTIES PREFIX "lib" OUTPUT_NAME "tarnwick_fw"
                                             INTERPROCEDURAL_OPTIMIZATION OFF)

# The virtual board. It keeps its own description of the chip and sees none
# of the firmware's headers but the call table of the host backend, which
# sits alone in its folder for that reason.
file(GLOB TW_BOARD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/board/src/*.cpp
     ${CMAKE_SOURCE_DIR}/board/src/emu/*.cpp)
add_library(tarnwick_board STATIC ${TW_BOARD_SOURCES})
target_include_directories(tarnwick_board PUBLIC ${CMAKE_SOURCE_DIR}/board/include)
target_include_directories(tarnwick_board PRIVATE ${TW_HOST_PORT_INCLUDE})
target_compile_options(tarnwick_board PRIVATE ${TW_WARNINGS} ${TW_FUZZ_COVERAGE})
target_compile_definitions(tarnwick_board PRIVATE
                           TW_DEFAULT_FIRMWARE_LIB="$<TARGET_FILE:tarnwick_fw>")
target_link_libraries(tarnwick_board PUBLIC ${CMAKE_DL_LIBS})
# The emulated CPU that runs the real image on the board.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
# Optimised builds link the emulator and the YAML parser statically: as
# shared libraries their symbol relocations alone were most of a short
# run's start-up. The sanitizer builds keep them shared, for link time.
find_library(TW_UNICORN_STATIC NAMES libunicorn.a)
find_library(TW_YAML_STATIC NAMES libyaml-cpp.a)
if(NOT TW_SAN AND TW_UNICORN_STATIC)
  target_include_directories(tarnwick_board PRIVATE ${UNICORN_INCLUDE_DIRS})
  target_link_libraries(tarnwick_board PRIVATE ${TW_UNICORN_STATIC} Threads::Threads m)
else()
  target_link_libraries(tarnwick_board PRIVATE PkgConfig::UNICORN)
endif()
# The image's source locations for halt messages and the debugger.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
set(TW_DW_STATIC)
foreach(lib dw elf z lzma bz2)
  find_library(TW_${lib}_STATIC NAMES lib${lib}.a)
  list(APPEND TW_DW_STATIC ${TW_${lib}_STATIC})
endforeach()
if(NOT TW_SAN AND NOT TW_DW_STATIC MATCHES "NOTFOUND")
  target_include_directories(tarnwick_board PRIVATE ${LIBDW_INCLUDE_DIRS})
  target_link_libraries(tarnwick_board PRIVATE ${TW_DW_STATIC})
else()
  target_link_libraries(tarnwick_board PRIVATE PkgConfig::LIBDW)
endif()
add_dependencies(tarnwick_board tarnwick_fw)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
endif()

enable_testing()
include(GoogleTest)
add_subdirectory(tests)
