#pragma once

#include <cstdint>

namespace platform {

/// A DOS file handle, an index into the process's handle table.
using Handle = std::uint16_t;
inline constexpr Handle kNoHandle = 0xFFFF;

}  // namespace platform
