# Run by cpack -G DEB once the package's files are staged, before they are packed: compresses the
# manual pages and the changelog as Debian has them, strips the programs and works out Depends
# for a cross build.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR "No Debian architecture for this build's processor (see the warning at "
    "configure time); no package made")
endif()

if(NOT CPACK_BRIVET_HARDENED)
  message(FATAL_ERROR "The package's programs are built with dpkg-buildflags' flags, which this "
    "build has not got (see the message at configure time): apt-get install dpkg-dev, then "
    "configure and build again")
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}/ALL_COMPONENTS_IN_ONE")
if(NOT IS_DIRECTORY "${root}/usr/bin")
  message(FATAL_ERROR "No staged files in ${root}")
endif()

# The changelog's latest entry is the version being packaged; a new version needs its entry.
file(STRINGS "${CPACK_BRIVET_CHANGELOG}" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^brivet \\(${CPACK_BRIVET_VERSION}\\) ")
  message(FATAL_ERROR "${CPACK_BRIVET_CHANGELOG} begins '${latest}', not an entry for version "
    "${CPACK_BRIVET_VERSION}: add one")
endif()

# gzip -9n: best compression, and no name or time stamp in the header, so that the same files
# always make the same package.
find_program(BRIVET_GZIP gzip REQUIRED)
file(GLOB_RECURSE pages "${root}/usr/share/man/*")
foreach(file IN LISTS pages ITEMS "${root}/usr/share/doc/brivet/changelog")
  execute_process(COMMAND "${BRIVET_GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Stripped with the target's strip as Debian strips its programs: no symbols, no debugging
# information, and none of the compiler's notes.
file(GLOB programs "${root}/usr/bin/*")
execute_process(COMMAND "${CPACK_BRIVET_STRIP}" --remove-section=.comment --remove-section=.note
  ${programs} COMMAND_ERROR_IS_FATAL ANY)

include("${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake")
brivet_deb_depends(depends "${CPACK_BRIVET_READELF}" "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}"
  ${programs})
if(CPACK_BRIVET_CROSSCOMPILING)
  message(STATUS "Depends: ${depends}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
else()
  # dpkg-shlibdeps makes the field; deb_verify.cmake compares the two once the package is made.
  find_program(BRIVET_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(BRIVET_FILE file)
  if(NOT BRIVET_DPKG_SHLIBDEPS OR NOT BRIVET_FILE)
    message(FATAL_ERROR "The package's Depends needs dpkg-shlibdeps and file (apt-get install "
      "dpkg-dev file)")
  endif()
  set(CPACK_BRIVET_RULE_DEPENDS "${depends}")
endif()
