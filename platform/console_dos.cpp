#include <cstdint>

#include "platform/console.h"
#include "platform/system_dos.h"

namespace platform {

namespace {

constexpr std::uint16_t kOutputHandle = 1;
constexpr std::uint16_t kErrorHandle = 2;

// IOCTL 4400h's device information: a device rather than a file, and which device.
constexpr std::uint16_t kIsDevice = 0x0080;
constexpr std::uint16_t kIsNullDevice = 0x0004;

// The device information of handle; 0 (a file) when the handle is not open.
std::uint16_t deviceInformation(std::uint16_t handle, bool* open = nullptr) {
  const dos::Call info = dos::dosCall(0x44, {.ax = 0x00, .bx = handle});
  if (open != nullptr) *open = !info.carry;
  return info.carry ? 0 : info.dx;
}

class DosConsoleDevice final : public ConsoleDevice {
 public:
  void write(Stream stream, std::string_view bytes) override {
    if (stream == Stream::err) {
      (void)dos::writeHandle(kErrorHandle, bytes);
    } else if (!outputLost_ && !dos::writeHandle(kOutputHandle, bytes)) {
      outputLost_ = true;  // and nothing more is tried: the rest would be lost the same way
    }
  }

  // A device (the screen, a printer, NUL) takes each write at once; a file is buffered.
  bool outputIsTerminal() override { return (deviceInformation(kOutputHandle) & kIsDevice) != 0; }
  bool outputLost() override { return outputLost_; }
  void loseOutput() { outputLost_ = true; }
  bool outputDiscarded() override {
    const std::uint16_t info = deviceInformation(kOutputHandle);
    return !outputLost_ && (info & kIsDevice) != 0 && (info & kIsNullDevice) != 0;
  }

  // The sysop's screen is the video adapter's, whichever handle the echo goes to: every cell is
  // blanked in the attribute under the cursor, and the cursor goes home.
  bool clearScreen() override {
    const dos::Call mode = videoCall({.ax = 0x0F00});
    const auto columns = static_cast<std::uint8_t>(mode.ax >> 8);
    const auto page = static_cast<std::uint16_t>(mode.bx & 0xFF00U);
    // The rows less one, where an EGA or later BIOS keeps them; older adapters have 25.
    std::uint8_t lastRow = dos::peekByte(0x40, 0x84);
    if (lastRow == 0) lastRow = 24;
    const dos::Call cell = videoCall({.ax = 0x0800, .bx = page});
    const auto attribute = static_cast<std::uint16_t>(cell.ax & 0xFF00U);
    (void)videoCall({.ax = 0x0600,
                     .bx = attribute,
                     .cx = 0,
                     .dx = static_cast<std::uint16_t>(lastRow * 256U + (columns - 1U))});
    (void)videoCall({.ax = 0x0200, .bx = page, .dx = 0});
    return true;
  }

 private:
  static dos::Call videoCall(dos::Call call) { return dos::interruptCall<0x10>(call); }

  bool outputLost_ = false;
};

DosConsoleDevice consoleDevice;

}  // namespace

ConsoleDevice& processConsoleDevice() { return consoleDevice; }

bool discardsWrites(Handle handle) {
  const std::uint16_t info = deviceInformation(handle);
  return (info & kIsDevice) != 0 && (info & kIsNullDevice) != 0;
}

void openClosedStandardHandles() {
  // A handle the BBS closed is given the null device, so that no file opened later takes its
  // number. A standard output found closed counts as lost.
  for (std::uint16_t handle = 0; handle <= kErrorHandle; ++handle) {
    bool open = false;
    (void)deviceInformation(handle, &open);
    if (open) continue;
    constexpr const char* kNull = "NUL";
    const dos::Call null = dos::dosCall(0x3D, {.ax = 0x02, .dx = dos::offsetOf(kNull)});
    if (null.carry) continue;
    if (null.ax != handle) {
      (void)dos::dosCall(0x46, {.bx = null.ax, .cx = handle});
      (void)dos::dosCall(0x3E, {.bx = null.ax});
    }
    if (handle == kOutputHandle) consoleDevice.loseOutput();
  }
}

}  // namespace platform
