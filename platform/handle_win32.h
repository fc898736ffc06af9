#pragma once

#include <cstdint>

namespace platform {

/// A HANDLE (a file, pipe, console or serial port) or a SOCKET, as the number a BBS writes into
/// DOOR32.SYS: both are pointer-sized.
using Handle = std::uintptr_t;
/// INVALID_HANDLE_VALUE and INVALID_SOCKET alike.
inline constexpr Handle kNoHandle = ~Handle{0};

/// handle as the HANDLE the Win32 calls take (which is void*, so windows.h is not needed here).
inline void* win32Handle(Handle handle) { return reinterpret_cast<void*>(handle); }
/// A HANDLE as a Handle.
inline Handle fromWin32Handle(void* handle) { return reinterpret_cast<Handle>(handle); }

}  // namespace platform
