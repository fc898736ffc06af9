# What a DOS sysop copies: BRIVET.COM, its manual as text with DOS line ends (BRIVET.TXT) and the
# sample screens; `cpack` in the build folder packs it as brivet-<version>-dos.zip, with the
# files at its top, since DOS names no folder brivet-<version>-dos.
set_target_properties(brivet PROPERTIES OUTPUT_NAME BRIVET)
install(TARGETS brivet RUNTIME DESTINATION .)
install(FILES examples/files.ans examples/goodbye.ans examples/news.ans examples/newuser.ans
  examples/welcome.ans DESTINATION SCREENS)
include(cmake/manual_text.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brivet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME brivet-${PROJECT_VERSION}-dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The .COM is an image with no symbols to strip.
set(CPACK_STRIP_FILES OFF)
include(CPack)
