# What an install puts under its prefix: tarnwick-sim, the firmware library
# it loads with the cycle table measured for it, the image, the schemas, the
# example scenarios and the docs. `cpack -G DEB` in the build folder makes a
# Debian package of the same.
install(TARGETS tarnwick-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The host core finds the library from the program's folder
# (TW_FIRMWARE_FROM_PROGRAM), and the cycle table beside the library.
install(TARGETS tarnwick_fw LIBRARY DESTINATION ${TW_INSTALL_FIRMWARE_DIR})
if(TARGET tarnwick_fw_cycles)
  install(FILES $<TARGET_FILE_DIR:tarnwick_fw>/libtarnwick_fw.cycles DESTINATION ${TW_INSTALL_FIRMWARE_DIR})
endif()

set(TW_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/tarnwick)
if(EXISTS ${TW_IMAGE})
  get_filename_component(TW_IMAGE_STEM ${TW_IMAGE} NAME_WE)
  install(FILES ${TW_IMAGE} DESTINATION ${TW_INSTALL_DATA_DIR})
  install(FILES ${TW_IMAGE_DIR}/${TW_IMAGE_STEM}.hex DESTINATION ${TW_INSTALL_DATA_DIR} OPTIONAL)
else()
  message(STATUS "No image at ${TW_IMAGE}: an install holds no image and no cycle table")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/events.schema.json ${CMAKE_SOURCE_DIR}/docs/scenario.schema.json
        DESTINATION ${TW_INSTALL_DATA_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scenarios/ DESTINATION ${TW_INSTALL_DATA_DIR}/scenarios
        FILES_MATCHING PATTERN "*.yaml")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: under /usr, stripped, its shared libraries' packages
# found by dpkg-shlibdeps and declared as its dependencies.
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarnwick radio node firmware on a virtual board (tarnwick-sim)")
set(CPACK_PACKAGE_DESCRIPTION
    "tarnwick-sim boots the Tarnwick firmware from power-up on a deterministic model of its board and radio \
module, under a scenario, and shows what happened: a timeline, an event log, waveforms, an HTML report and \
JUnit XML. It runs the host build of the firmware, or the Cortex-M3 image on an emulated CPU that a gdb server \
debugs.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gdb-multiarch, gtkwave")
include(CPack)
