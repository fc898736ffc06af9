#include <unistd.h>

#include "platform/console.h"
#include "platform/fd_io.h"

namespace platform {

namespace {

class FdConsoleDevice final : public ConsoleDevice {
 public:
  void write(Stream stream, std::string_view bytes) override {
    (void)writeAll(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, bytes.data(),
                   bytes.size());
  }
  bool outputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
};

}  // namespace

ConsoleDevice& processConsoleDevice() {
  static FdConsoleDevice device;
  return device;
}

}  // namespace platform
