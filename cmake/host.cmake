# Host build: the firmware as a loadable library, the virtual board, the
# tools and the tests.
find_package(GTest REQUIRED)

# g++ 12 reports false -Wrestrict hits inside std::string at -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
find_package(Threads REQUIRED)

if(TW_SANITIZE)
  set(TW_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${TW_SAN_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# The firmware, host build. Every run loads a fresh copy of this library.
add_library(tarnwick_fw SHARED ${TW_FW_APP} ${TW_FW_BLOCKS} ${TW_FW_COMMON}
            ${CMAKE_SOURCE_DIR}/firmware/platform/host/host_backend.cpp)
target_include_directories(tarnwick_fw PRIVATE ${TW_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/firmware/platform/host)
# The board unwinds a finished run through the firmware's frames, so they
# need unwind tables although the firmware itself throws nothing.
target_compile_options(tarnwick_fw PRIVATE ${TW_FW_FLAGS} -fasynchronous-unwind-tables -fno-gnu-unique
                       $<$<BOOL:${TW_SANITIZE}>:-fno-sanitize=vptr>)
target_link_options(tarnwick_fw PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
set_target_properties(tarnwick_fw PROPERTIES PREFIX "lib" OUTPUT_NAME "tarnwick_fw")

# The virtual board.
file(GLOB TW_BOARD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/board/src/*.cpp)
add_library(tarnwick_board STATIC ${TW_BOARD_SOURCES})
target_include_directories(tarnwick_board PUBLIC ${CMAKE_SOURCE_DIR}/board/include
                           ${CMAKE_SOURCE_DIR}/firmware/platform ${CMAKE_SOURCE_DIR}/firmware/platform/host)
target_compile_options(tarnwick_board PRIVATE ${TW_WARNINGS})
target_compile_definitions(tarnwick_board PRIVATE
                           TW_DEFAULT_FIRMWARE_LIB="$<TARGET_FILE:tarnwick_fw>")
target_link_libraries(tarnwick_board PUBLIC ${CMAKE_DL_LIBS})
# The emulated CPU that runs the real image on the board.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
target_link_libraries(tarnwick_board PRIVATE PkgConfig::UNICORN)
add_dependencies(tarnwick_board tarnwick_fw)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
endif()

enable_testing()
include(GoogleTest)
add_subdirectory(tests)
