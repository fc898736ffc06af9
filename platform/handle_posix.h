#pragma once

namespace platform {

/// A file descriptor.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

}  // namespace platform
