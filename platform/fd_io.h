#pragma once

#include <cstddef>

namespace platform {

/// Writes all of [data, data + size) to fd, retrying on EINTR and after partial writes.
/// Returns true when every byte was written; false on the first other error (errno is left set).
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace platform
