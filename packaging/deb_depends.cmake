# The Depends field of programs for Debian architecture `arch`, read with the target's readelf,
# for a cross build, where dpkg-shlibdeps cannot find the target's libraries: each shared library
# the programs need names its package, and each version of a library's interface they use (such
# as GLIBC_2.34 or GLIBCXX_3.4.29) the release of that package that first had it, as the
# package's symbols file says. The lowest release that has all of them is the lower bound, as
# dpkg-shlibdeps gives it.

# Sets `out` to the Debian package that has the shared library `soname`.
function(brivet_deb_library_package out soname)
  if(soname MATCHES "^(libc|libm|libdl|libpthread|librt|libresolv)\\.so\\.[0-9]+$"
     OR soname MATCHES "^ld-linux[-a-z0-9_]*\\.so\\.[0-9]+$")
    set(${out} libc6 PARENT_SCOPE)
  elseif(soname STREQUAL "libstdc++.so.6")
    set(${out} libstdc++6 PARENT_SCOPE)
  elseif(soname STREQUAL "libgcc_s.so.1")
    set(${out} libgcc-s1 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "No Debian package known for ${soname}: add it to "
      "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  endif()
endfunction()

# Reads into brivet_deb_<package>_<interface version> the release of `package` that first had
# each version of its libraries' interface, from the symbols file dpkg has for it: the cross
# toolchain's copy for `arch` (package-arch-cross), else that architecture's own package where it
# is installed, else the build machine's (brivet_deb_<package>_stand_in is then set), whose
# libraries have the same interface versions from the same releases, bar a few of one
# architecture's own.
function(brivet_deb_read_symbols package arch)
  find_program(BRIVET_DPKG_QUERY dpkg-query REQUIRED)
  foreach(candidate IN ITEMS ${package}-${arch}-cross ${package}:${arch} ${package})
    execute_process(COMMAND "${BRIVET_DPKG_QUERY}" --control-path ${candidate} symbols
      OUTPUT_VARIABLE symbols OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(symbols AND EXISTS "${symbols}")
      set(found ${candidate})
      break()
    endif()
    set(symbols "")
  endforeach()
  if(NOT symbols)
    message(FATAL_ERROR "dpkg has no symbols file for ${package}; install it")
  endif()
  set(brivet_deb_${package}_symbols "${symbols}" PARENT_SCOPE)
  if(found STREQUAL package)
    set(brivet_deb_${package}_stand_in ON PARENT_SCOPE)
  else()
    set(brivet_deb_${package}_stand_in OFF PARENT_SCOPE)
  endif()
  # Each interface version has a line of its own, " GLIBC_2.34@GLIBC_2.34 2.34", which names it
  # twice.
  file(STRINGS "${symbols}" lines REGEX "^ [A-Z][A-Z0-9_.]*@")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ ([^@ ]+)@([^ ]+) (.+)$" AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      set(brivet_deb_${package}_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Sets `out` to the Depends field of the ELF files given after `arch`, packages in name order.
function(brivet_deb_depends out readelf arch)
  set(packages "")
  foreach(program IN LISTS ARGN)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${readelf}" -dVW "${program}"
      OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" elf "${elf}")
    set(needs OFF)
    foreach(line IN LISTS elf)
      if(line MATCHES "\\(NEEDED\\) +Shared library: \\[([^]]+)\\]")
        brivet_deb_library_package(package "${CMAKE_MATCH_1}")
        list(APPEND packages ${package})
      elseif(line MATCHES "^Version needs section")
        set(needs ON)
      elseif(line MATCHES "^[A-Z]")
        set(needs OFF)
      elseif(needs AND line MATCHES "File: ([^ ]+)")
        brivet_deb_library_package(package "${CMAKE_MATCH_1}")
      elseif(needs AND line MATCHES "Name: ([^ ]+)")
        list(APPEND versions_${package} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)

  set(fields "")
  foreach(package IN LISTS packages)
    set(lowest "")
    if(versions_${package})
      brivet_deb_read_symbols(${package} ${arch})
      list(REMOVE_DUPLICATES versions_${package})
      foreach(version IN LISTS versions_${package})
        set(release "${brivet_deb_${package}_${version}}")
        if(release STREQUAL "" AND brivet_deb_${package}_stand_in)
          # One of the target architecture's own interface versions, which the build machine's
          # symbols file has not got: the others give the bound.
          message(STATUS "${version} of ${package} is not in ${brivet_deb_${package}_symbols}; "
            "the other versions give the bound")
        elseif(NOT release MATCHES "^[0-9][0-9.]*$")
          # Absent, or a private interface, which ties the program to one build of the library.
          message(FATAL_ERROR "No release of ${package} to depend on for ${version} "
            "('${release}' in ${brivet_deb_${package}_symbols})")
        elseif(lowest STREQUAL "" OR release VERSION_GREATER lowest)
          set(lowest "${release}")
        endif()
      endforeach()
    endif()
    if(lowest STREQUAL "")
      list(APPEND fields "${package}")
    else()
      list(APPEND fields "${package} (>= ${lowest})")
    endif()
  endforeach()
  list(JOIN fields ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
