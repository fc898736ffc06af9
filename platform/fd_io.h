#pragma once

#include <cstddef>

#include "platform/handle.h"

namespace platform {

/// Writes all of [data, data + size) to handle, retrying on EINTR and after partial writes, and
/// waiting for room on a non-blocking handle. Returns true when every byte was written; false on
/// the first other error (errno is left set), or with errno EINTR once a hang-up has been noted
/// or, while it waits, the caller's line hangs up: a reader that takes nothing never holds the
/// door past one.
bool writeAll(Handle handle, const void* data, std::size_t size);

/// Opens path for appending, creating it when missing, retrying on EINTR, without waiting for a
/// FIFO's reader (one with none fails). Returns the handle, not inherited by programs the door
/// might start, or kNoHandle with errno set.
Handle openForAppend(const char* path);

/// Closes a handle this program opened (not retried on EINTR: on Linux it is closed then).
void closeFile(Handle handle);

}  // namespace platform
