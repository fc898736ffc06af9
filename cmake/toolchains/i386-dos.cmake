# The DOS door, built with Debian's own g++ (and libc6-dev-i386 for the 32-bit headers): -m16
# makes code that runs in real mode on a 386 or later. Nothing of libstdc++, libgcc or a C
# library is linked, only the headers' templates are instantiated; the door's own small runtime
# (platform/runtime_dos.cpp) answers what they call. ld links the objects into a .COM with the
# project's linker script.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(BRIVET_OS dos)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
find_program(CMAKE_LINKER NAMES ld REQUIRED)
find_program(CMAKE_OBJCOPY NAMES objcopy REQUIRED)

# No exceptions, RTTI or unwind tables: nothing in the door throws, and every byte counts in a
# 64 KB segment. No position independence (Debian builds PIE by default), no guarded statics (one
# thread), a 4-byte stack alignment (the 386's own), and each function and object in a section
# of its own, so that the linker drops what the door never calls.
set(BRIVET_DOS_FLAGS "-m16 -march=i386 -ffreestanding -fno-pie -fno-pic -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-unwind-tables -mpreferred-stack-boundary=2 \
-ffunction-sections -fdata-sections -fno-ident -fcf-protection=none")
set(CMAKE_C_FLAGS_INIT "${BRIVET_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BRIVET_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")

# The compiler cannot link a program for DOS by itself: its checks build libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Linked as ELF, where the linker drops every section nothing reaches, then copied out as the
# bare image; the ELF file and the map stay beside it for a look at what takes the room.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> -m elf_i386 --gc-sections --no-undefined --no-warn-rwx-segments \
-Map=<TARGET>.map <LINK_FLAGS> <OBJECTS> -o <TARGET>.elf <LINK_LIBRARIES>"
  "${CMAKE_OBJCOPY} -O binary <TARGET>.elf <TARGET>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
