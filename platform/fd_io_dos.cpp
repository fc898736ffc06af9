#include "platform/fd_io.h"
#include "platform/system_dos.h"

namespace platform {

bool writeAll(Handle handle, const void* data, std::size_t size) {
  return dos::writeHandle(handle, std::string_view(static_cast<const char*>(data), size));
}

Handle openForAppend(const char* path) {
  // Opened for writing, or created when missing, then wound to its end.
  dos::Call opened = dos::dosCall(0x3D, {.ax = 0x01, .dx = dos::offsetOf(path)});
  if (opened.carry) opened = dos::dosCall(0x3C, {.cx = 0, .dx = dos::offsetOf(path)});
  if (opened.carry) return kNoHandle;
  (void)dos::dosCall(0x42, {.ax = 0x02, .bx = opened.ax, .cx = 0, .dx = 0});
  return opened.ax;
}

void closeFile(Handle handle) { (void)dos::dosCall(0x3E, {.bx = handle}); }

}  // namespace platform
