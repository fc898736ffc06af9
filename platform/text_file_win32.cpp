#include <windows.h>

#include <chrono>

#include "platform/text_file.h"

// The file is opened for overlapped reads, so that a pipe that keeps the reader waiting is
// waited on with a bound, and the wait can end for the idle call; a file on disk is read the
// same way from an offset of the reader's own, and waited for to the end of each read.

namespace platform {

bool TextFile::open(const char* path) {
  close();
  // A directory cannot be opened without backup semantics: it is refused here, as it should be.
  const HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN) {
    CloseHandle(handle);
    return false;
  }
  readAt_ = 0;
  return adopt(fromWin32Handle(handle), type != FILE_TYPE_DISK);
}

void TextFile::close() {
  if (file_ != kNoHandle) CloseHandle(win32Handle(file_));
  file_ = kNoHandle;
}

bool TextFile::refill() {
  while (!ended_ && position_ == length_) {
    if (file_ == kNoHandle) {
      ended_ = true;
      break;
    }
    const HANDLE handle = win32Handle(file_);
    OVERLAPPED read{};
    read.Offset = static_cast<DWORD>(readAt_ & 0xFFFFFFFFU);
    read.OffsetHigh = static_cast<DWORD>(readAt_ >> 32);
    DWORD n = 0;
    bool done =
        ReadFile(handle, buffer_.data(), static_cast<DWORD>(buffer_.size()), &n, &read) != 0;
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error == ERROR_IO_PENDING) {
      // With no event of its own the read signals the handle itself, which no other read shares.
      if (canWait_ && !awaitData()) {
        CancelIoEx(handle, &read);
        (void)GetOverlappedResult(handle, &read, &n, TRUE);
        failed_ = timedOut_ = true;
        ended_ = true;
        break;
      }
      done = GetOverlappedResult(handle, &read, &n, TRUE) != 0;
      error = done ? ERROR_SUCCESS : GetLastError();
    }
    if (done && n > 0) {
      readAt_ += n;
      position_ = 0;
      length_ = n;
    } else if (done || error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
      // The end of the file, or a pipe whose writer has closed it.
      ended_ = true;
    } else {
      failed_ = true;
      ended_ = true;
    }
  }
  return !ended_;
}

bool TextFile::awaitData() {
  // The first look does not wait, so the idle call comes before any waiting does.
  const HANDLE handle = win32Handle(file_);
  int waitMs = 0;
  for (;;) {
    const int bounded = boundedWait(waitMs);
    if (WaitForSingleObject(handle, bounded < 0 ? INFINITE : static_cast<DWORD>(bounded)) !=
        WAIT_TIMEOUT) {
      return true;  // done, or broken: the result tells which
    }
    if (std::chrono::steady_clock::now() >= deadline_) return false;
    if (idle_) {
      idle_();
      waitMs = kWaitStepMs;
    } else {
      waitMs = -1;
    }
  }
}

}  // namespace platform
