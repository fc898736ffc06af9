# The manual page as plain text with DOS line ends, for a system without man: rendered by groff
# at build time where the build machine has it, else the page's source goes along as it is.
find_program(BRIVET_GROFF groff)
if(BRIVET_GROFF)
  set(manual_text ${PROJECT_BINARY_DIR}/brivet.txt)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${BRIVET_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/brivet.1
      -DTEXT=${manual_text} -P ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
    DEPENDS man/brivet.1 cmake/render_manual.cmake
    COMMENT "Rendering the manual page as text" VERBATIM)
  add_custom_target(brivet_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION . RENAME BRIVET.TXT)
else()
  message(STATUS "No groff: the package carries the manual page's source, man/brivet.1")
  install(FILES man/brivet.1 DESTINATION .)
endif()
