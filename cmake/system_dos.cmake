# DOS: the calls in the *_dos.cpp files, for a .COM that runs in real mode (cmake/toolchains/
# i386-dos.cmake builds it). The program is one 64 KB segment for code, data and stack.

# The FOSSIL driver is the resident one, reached by the real interrupt 14h; the door's start,
# its runtime and the DOS calls its platform files share come with it.
set(BRIVET_PLATFORM_SOURCES
  platform/int14_dos.cpp
  platform/runtime_dos.cpp
  platform/start_dos.cpp
  platform/system_dos.cpp)
# The byte functions must not be turned into calls to themselves, as the compiler otherwise
# does with the loops of a memcpy.
set_source_files_properties(platform/runtime.cpp PROPERTIES
  COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

# Buffers a segment has room for: standard output is written in 512-byte pieces, as the DOS
# runtime writes a file.
set(BRIVET_CONSOLE_OUT_BYTES 512)
set(BRIVET_CONSOLE_ERR_BYTES 256)
set(BRIVET_TEXT_FILE_BYTES 512)

# No fork and exec: no brivet-try, no test harness; the door is tested under DOSBox.
set(BRIVET_FORK_EXEC OFF)
set(BRIVET_OWN_TESTS cmake/tests_dos.cmake)

# Linked by ld (see the toolchain file) into a .COM: the image loaded at 100h of its segment.
set(CMAKE_EXECUTABLE_SUFFIX .COM)
set(BRIVET_DOOR_LINK_OPTIONS -T ${CMAKE_CURRENT_SOURCE_DIR}/platform/brivet_com.ld)
