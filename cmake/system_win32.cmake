# Windows: the calls in the *_win32.cpp files.

# Windows 8's API at least (CancelIoEx, GetTickCount64, WSAPoll...); and none of windows.h's
# min and max macros, which would break std::min. The null device is told from other character
# devices by what ntdll reports of it.
set(BRIVET_PLATFORM_DEFINITIONS _WIN32_WINNT=0x0602 WINVER=0x0602 NOMINMAX WIN32_LEAN_AND_MEAN)
set(BRIVET_PLATFORM_LIBRARIES ntdll)

# No resident FOSSIL driver answers interrupt 14h: the stand-in does, on a socket the BBS lent, a
# connection back to it, or a serial port.
set(BRIVET_PLATFORM_SOURCES platform/int14_stand_in.cpp)
set(BRIVET_DRIVER_SOURCES
  driver/line_endpoint_win32.cpp
  driver/serial_endpoint_win32.cpp
  driver/socket_endpoint_win32.cpp)
set(BRIVET_DRIVER_LIBRARIES ws2_32)

# No fork and exec: no brivet-try, and the Windows build has door tests of its own.
set(BRIVET_FORK_EXEC OFF)

# Linked whole, so that it needs only Windows' own libraries (KERNEL32, msvcrt, WS2_32): a sysop
# copies one file, and no mingw runtime DLL has to be found beside it.
set(BRIVET_DOOR_LINK_OPTIONS -static)
