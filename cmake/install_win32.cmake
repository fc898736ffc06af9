# What a Windows sysop copies: one folder with brivet.exe, its manual as text, this guide, the
# licence, the sample screens and the sample drop files; `cpack -G ZIP` in the build folder packs
# it as brivet-<version>-win64.zip.
install(TARGETS brivet RUNTIME DESTINATION .)
# With DOS line ends, as the manual's text has them, for the system's own text tools.
configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.TXT @ONLY NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
install(FILES docs/bbs/windows.md DESTINATION . RENAME WINDOWS.md)
install(FILES examples/files.ans examples/goodbye.ans examples/news.ans examples/newuser.ans
  examples/welcome.ans DESTINATION screens)
install(DIRECTORY examples/dropfiles/ DESTINATION dropfiles)

include(cmake/manual_text.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brivet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME brivet-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The symbols a debugger reads are most of the program, and a sysop has no use for them.
set(CPACK_STRIP_FILES ON)
include(CPack)
