#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/fd_io.h"
#include "platform/locale.h"

namespace platform {

namespace {

class FdConsoleDevice final : public ConsoleDevice {
 public:
  // A reader that goes away must not kill the door with SIGPIPE: the write fails instead, and
  // the caller still gets every byte.
  FdConsoleDevice() { ::signal(SIGPIPE, SIG_IGN); }

  void write(Stream stream, std::string_view bytes) override {
    if (stream == Stream::err) {
      (void)writeAll(STDERR_FILENO, bytes.data(), bytes.size());
    } else if (!outputLost_ && !writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
      outputLost_ = true;  // and nothing more is tried: the rest would be lost the same way
    }
  }
  bool outputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool outputLost() override { return outputLost_; }
  bool echoInUtf8() override {
    switch (echoCharsetSetting(std::getenv("BRIVET_ECHO"))) {
      case EchoCharset::raw:
        return false;
      case EchoCharset::utf8:
        return true;
      case EchoCharset::automatic:
        break;
    }
    // A pipe or file gets the bytes the caller got; only a screen is drawn for a person.
    return outputIsTerminal() && localeCharsetIsUtf8();
  }

 private:
  bool outputLost_ = false;
};

}  // namespace

ConsoleDevice& processConsoleDevice() {
  static FdConsoleDevice device;
  return device;
}

}  // namespace platform
