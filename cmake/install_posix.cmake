# What the Debian package has in a form of its own (packaging/) goes under a component that the
# package leaves out: the door, which it links as Debian links its programs, and the licence,
# which its copyright file carries.
install(TARGETS brivet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT local)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT local)
install(TARGETS brivet-try RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/brivet.1 man/brivet-try.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What a sysop starts from: the launch recipes (runnable in place), the sample screens and the
# sample drop files, laid out as under examples/.
install(DIRECTORY examples/recipes DESTINATION ${CMAKE_INSTALL_DATADIR}/brivet
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE
  FILES_MATCHING PATTERN "*.sh")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brivet
  PATTERN "recipes" EXCLUDE)
# The guides to setting the door up in each BBS package, which the manual page points at: an
# installed door is often all a sysop has, without the source tree.
install(DIRECTORY docs/bbs DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

add_subdirectory(packaging)
