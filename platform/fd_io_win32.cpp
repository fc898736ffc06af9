#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_io.h"

namespace platform {

namespace {

// The callers say why a file failed with strerror, as on Linux.
void setErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    default:
      errno = EIO;
  }
}

}  // namespace

bool writeAll(Handle handle, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write's count is a DWORD, whatever the size of size_t.
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD written = 0;
    if (WriteFile(win32Handle(handle), p, piece, &written, nullptr) == 0) {
      setErrno();
      return false;
    }
    if (written == 0) {  // taken nothing and said no error: asking again would spin
      errno = EIO;
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

Handle openForAppend(const char* path) {
  // Appending only: every write goes to the end, whoever else appends to the file. A handle
  // that is not inheritable is the default.
  const HANDLE opened = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    setErrno();
    return kNoHandle;
  }
  return fromWin32Handle(opened);
}

void closeFile(Handle handle) { CloseHandle(win32Handle(handle)); }

}  // namespace platform
