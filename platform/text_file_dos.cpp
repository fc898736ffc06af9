#include "platform/system_dos.h"
#include "platform/text_file.h"

// DOS reads a file only as it is asked: a read returns when it is done, so no source keeps the
// reader waiting in steps and the idle call never comes.

namespace platform {

bool TextFile::open(const char* path) {
  close();
  // Read-only; DOS finds the name in any letter case, and refuses a directory.
  const dos::Call opened = dos::dosCall(0x3D, {.ax = 0x00, .dx = dos::offsetOf(path)});
  if (opened.carry) return false;
  return adopt(opened.ax, false);
}

void TextFile::close() {
  if (file_ != kNoHandle) (void)dos::dosCall(0x3E, {.bx = file_});
  file_ = kNoHandle;
}

bool TextFile::refill() {
  while (!ended_ && position_ == length_) {
    if (file_ == kNoHandle) {
      ended_ = true;
      break;
    }
    const dos::Call read = dos::dosCall(0x3F, {.bx = file_,
                                               .cx = static_cast<std::uint16_t>(buffer_.size()),
                                               .dx = dos::offsetOf(buffer_.data())});
    if (read.carry) {
      failed_ = true;
      ended_ = true;
    } else if (read.ax == 0) {
      ended_ = true;
    } else {
      position_ = 0;
      length_ = read.ax;
    }
  }
  return !ended_;
}

bool TextFile::awaitData() { return true; }

}  // namespace platform
