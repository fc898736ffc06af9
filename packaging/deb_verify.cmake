# Run by cpack -G DEB once the package is made. In a native build, dpkg-shlibdeps wrote Depends:
# the rule that a cross build's Depends comes from must give the same answer here, or a cross
# package's Depends cannot be trusted.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR CPACK_BRIVET_CROSSCOMPILING)
  return()
endif()
find_program(BRIVET_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${BRIVET_DPKG_DEB}" --field "${package}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT depends STREQUAL CPACK_BRIVET_RULE_DEPENDS)
    message(FATAL_ERROR "dpkg-shlibdeps made Depends '${depends}', but the cross builds' rule "
      "(packaging/deb_depends.cmake) gives '${CPACK_BRIVET_RULE_DEPENDS}' for the same programs")
  endif()
  message(STATUS "Depends: ${depends} (dpkg-shlibdeps and the cross builds' rule agree)")
endforeach()
