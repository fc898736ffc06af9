# Cross-compiling for 64-bit Windows with Debian's g++-mingw-w64-x86-64-posix: the variant with
# POSIX threads, whose C++ runtime has std::thread and std::mutex. What it builds runs here
# under wine's 64-bit loader, which is not on PATH, so that CTest and the door tests run it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs it under wine's library folder; wine64 from PATH is a shell wrapper that may
# pick another build of wine.
find_program(BRIVET_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT BRIVET_WINE64)
  find_program(BRIVET_WINE64 NAMES wine64 wine)
endif()
if(BRIVET_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIVET_WINE64})
endif()
