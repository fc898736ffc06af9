#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"

namespace platform {

namespace {

void (*releaseAtEnd)() = nullptr;

void runReleaseAtEnd() {
  if (releaseAtEnd != nullptr) releaseAtEnd();
}

class PosixProcess final : public Process {
 public:
  [[noreturn]] void exit(int status) override {
    console().flush();
    runReleaseAtEnd();
    std::exit(status);
  }

  [[noreturn]] void terminateAbnormally() override {
    // Written as the DOS runtime writes it, with no text-mode translation, after the pending
    // echo so that no byte already shown is lost; through the console, so that a standard error
    // that takes nothing holds the door no more than it does elsewhere.
    console().writeErrAsIs("Abnormal program termination\r\n");
    runReleaseAtEnd();
    ::_exit(3);
  }

  void delay(std::uint16_t milliseconds) override {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  void removeFile(const char* path) override {
    if (::unlink(path) == 0 || errno != ENOENT) return;
    DosPathBuffer variant{};
    if (findCaseVariant(path, variant)) (void)::unlink(variant.data());
  }
};

}  // namespace

void atProcessEnd(void (*release)()) { releaseAtEnd = release; }

Process& operatingSystem() {
  static PosixProcess process;
  return process;
}

}  // namespace platform
