#include <io.h>
#include <windows.h>
#include <winternl.h>

#include "platform/console.h"

namespace platform {

namespace {

// What NtQueryVolumeInformationFile reports of the device behind a handle: the one way to tell
// the null device (NUL, or /dev/null under wine) from the other character devices.
struct DeviceInformation {
  ULONG deviceType;
  ULONG characteristics;
};
constexpr auto kFileFsDeviceInformation = static_cast<FS_INFORMATION_CLASS>(4);
constexpr ULONG kFileDeviceNull = 0x15;

bool isNullDevice(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(handle) != FILE_TYPE_CHAR) return false;
  IO_STATUS_BLOCK status{};
  DeviceInformation device{};
  return NtQueryVolumeInformationFile(handle, &status, &device, sizeof device,
                                      kFileFsDeviceInformation) >= 0 &&
         device.deviceType == kFileDeviceNull;
}

bool writeAllTo(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x10000000U ? 0x10000000U : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (WriteFile(handle, bytes.data(), piece, &written, nullptr) == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

HANDLE standardHandle(Stream stream) {
  return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

class HandleConsoleDevice final : public ConsoleDevice {
 public:
  void write(Stream stream, std::string_view bytes) override {
    const HANDLE handle = standardHandle(stream);
    if (stream == Stream::err) {
      (void)writeAllTo(handle, bytes);
    } else if (!outputLost_ && !writeAllTo(handle, bytes)) {
      outputLost_ = true;  // and nothing more is tried: the rest would be lost the same way
    }
  }

  // A file, the null device and the console take their bytes at once. A pipe cannot be asked
  // for room without changing the BBS's own handle (its wait mode is the pipe's, not the
  // handle's), so a pipe is written as it takes the bytes: a reader that stops holds the door.
  std::size_t writeWithoutWaiting(Stream stream, std::string_view bytes) override {
    if (stream == Stream::out && outputLost_) return bytes.size();
    write(stream, bytes);
    return bytes.size();
  }

  bool outputIsTerminal() override {
    DWORD mode = 0;
    return GetConsoleMode(standardHandle(Stream::out), &mode) != 0;
  }
  bool outputLost() override { return outputLost_; }
  bool outputDiscarded() override {
    return !outputLost_ && isNullDevice(standardHandle(Stream::out));
  }
  HandlesOnLine handlesOnLine(Handle line) override {
    // The line is a handle the door inherited or opened: the same value only when it is the
    // same handle.
    return {standardHandle(Stream::out) == win32Handle(line),
            standardHandle(Stream::err) == win32Handle(line)};
  }
  void loseOutput() { outputLost_ = true; }
  bool echoInUtf8() override { return processEchoInUtf8(*this); }

 private:
  bool outputLost_ = false;
};

HandleConsoleDevice& handleConsoleDevice() {
  static HandleConsoleDevice device;
  return device;
}

}  // namespace

ConsoleDevice& processConsoleDevice() { return handleConsoleDevice(); }

bool discardsWrites(Handle handle) {
  if (handle == kNoHandle || !isNullDevice(win32Handle(handle))) return false;
  // Only where it is open for writing: there a write always takes everything.
  DWORD written = 0;
  return WriteFile(win32Handle(handle), "", 0, &written, nullptr) != 0;
}

void openClosedStandardHandles() {
  // A handle the BBS did not give is the null device, so that nothing opened later is taken
  // for it. A standard output found missing counts as lost.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE found = GetStdHandle(which);
    if (found != nullptr && found != INVALID_HANDLE_VALUE) continue;
    const HANDLE null =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
    if (which == STD_OUTPUT_HANDLE) handleConsoleDevice().loseOutput();
  }
}

}  // namespace platform
