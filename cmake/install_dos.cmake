# What a DOS sysop copies: BRIVET.COM, its manual as text with DOS line ends (BRIVET.TXT), the
# DOS guide (DOS.TXT), the licence (LICENSE.TXT, with DOS line ends too) and the sample screens;
# `cpack` in the build folder packs it as brivet-<version>-dos.zip, with the files at its top,
# since DOS names no folder brivet-<version>-dos.
set_target_properties(brivet PROPERTIES OUTPUT_NAME BRIVET)
install(TARGETS brivet RUNTIME DESTINATION .)
configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.TXT @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
install(FILES examples/files.ans examples/goodbye.ans examples/news.ans examples/newuser.ans
  examples/welcome.ans DESTINATION SCREENS)
include(cmake/manual_text.cmake)
# The DOS setup guide beside it, as DOS.TXT.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/bbs/dos.md)
  set(dos_guide ${PROJECT_BINARY_DIR}/DOS.TXT)
  add_custom_command(OUTPUT ${dos_guide}
    COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_SOURCE_DIR}/docs/bbs/dos.md -DTO=${dos_guide}
      -P ${PROJECT_SOURCE_DIR}/cmake/dos_line_ends.cmake
    DEPENDS docs/bbs/dos.md cmake/dos_line_ends.cmake VERBATIM)
  add_custom_target(brivet_dos_guide ALL DEPENDS ${dos_guide})
  install(FILES ${dos_guide} DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brivet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME brivet-${PROJECT_VERSION}-dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The .COM is an image with no symbols to strip.
set(CPACK_STRIP_FILES OFF)
include(CPack)
