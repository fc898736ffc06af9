#pragma once

#include <cstddef>

namespace platform {

/// Writes all of [data, data + size) to fd, retrying on EINTR and after partial writes.
/// Returns true when every byte was written; false on the first other error (errno is left set).
bool writeAll(int fd, const void* data, std::size_t size);

/// Opens path for appending, creating it when missing, retrying on EINTR. Returns the
/// descriptor, or -1 with errno set.
int openForAppend(const char* path);

/// Closes a descriptor this program opened (not retried on EINTR: on Linux it is closed then).
void closeFile(int fd);

}  // namespace platform
