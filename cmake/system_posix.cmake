# Linux, and any POSIX system: the calls in the *_posix.cpp files.

# On a 32-bit userland (a Raspberry Pi's armhf) files over 2 GB, the inode numbers of a 64-bit
# kernel's file systems and times past 2038 need the 64-bit interfaces, which are the only ones
# on a 64-bit system.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# No resident FOSSIL driver answers interrupt 14h: the stand-in does, on a tty or a socket.
set(BRIVET_PLATFORM_SOURCES platform/int14_stand_in.cpp)
set(BRIVET_DRIVER_SOURCES
  driver/line_endpoint_posix.cpp
  driver/socket_endpoint_posix.cpp
  driver/tty_endpoint_posix.cpp)

# Programs are started with fork and exec: brivet-try, the tests' harness and the delivery
# benchmark are built.
set(BRIVET_FORK_EXEC ON)

# By default linked dynamically, as the platform links its programs, so that the tests, valgrind
# and the sanitizers all run the program a sysop builds and installs; the same on every Linux
# architecture. Linked whole, it is one file that runs on another machine without its shared
# libraries: as a static PIE, which keeps its address-space randomisation, where the C library
# has the start file for one (Debian's has none for armhf), and otherwise at a fixed address.
if(BRIVET_STATIC)
  if(BRIVET_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize"
     OR CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize")
    message(FATAL_ERROR "BRIVET_STATIC: the sanitizers' runtimes need a dynamically linked "
      "program; configure the static door in a build of its own")
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static-pie BRIVET_LINKER_HAS_STATIC_PIE)
  if(BRIVET_LINKER_HAS_STATIC_PIE)
    set(BRIVET_DOOR_LINK_OPTIONS -static-pie)
    message(STATUS "brivet: linked as a static PIE")
  else()
    check_linker_flag(CXX -static BRIVET_LINKER_HAS_STATIC)
    if(NOT BRIVET_LINKER_HAS_STATIC)
      message(FATAL_ERROR "BRIVET_STATIC: ${CMAKE_CXX_COMPILER} cannot link a static program "
        "(it needs the static C library, libc.a); configure without BRIVET_STATIC for a "
        "dynamically linked door")
    endif()
    set(BRIVET_DOOR_LINK_OPTIONS -static -no-pie)
    message(STATUS "brivet: linked statically at a fixed address: ${CMAKE_CXX_COMPILER} cannot "
      "link a static PIE (its C library lacks the start file for one, rcrt1.o, as Debian's "
      "for armhf does)")
  endif()
else()
  # Against the system's C library, but with the C++ runtime linked in: the loader then maps one
  # library less and relocates none of libstdc++'s symbols, which halves the start-up and the
  # peak memory of a door that starts once for every caller (2.06x of a trivial C program's
  # start-up, and 2.3x its memory, with libstdc++ shared).
  set(BRIVET_DOOR_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  message(STATUS "brivet: linked dynamically against the C library, with the C++ runtime inside")
endif()
