#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/signals_posix.h"

namespace platform {

namespace {

class PosixProcess final : public Process {
 public:
  [[noreturn]] void exit(int status) override {
    console().flush();
    runAtProcessEnd();
    std::exit(status);
  }

  [[noreturn]] void terminateAbnormally() override {
    // Written as the DOS runtime writes it, with no text-mode translation, after the pending
    // echo so that no byte already shown is lost; through the console, so that a standard error
    // that takes nothing holds the door no more than it does elsewhere.
    console().writeErrAsIs("Abnormal program termination\r\n");
    runAtProcessEnd();
    ::_exit(3);
  }

  bool delay(std::uint16_t milliseconds) override {
    // On the hang-up signals' descriptor, which a hang-up makes readable, so that one landing
    // just before the sleep still ends it; and on the line the driver still holds, whose caller
    // may hang up meanwhile.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      if (hangUpNoted()) return false;
      if (finishNoted()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                          static_cast<long>(left.count() % 1'000'000'000)};
      pollfd waits[2] = {{hangUpDescriptor(), POLLIN, 0}, {callerLine(), POLLRDHUP, 0}};
      if (::ppoll(waits, 2, &wait, nullptr) > 0 &&
          (waits[1].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
        return false;
      }
    }
  }

  void removeFile(const char* path) override {
    if (::unlink(path) == 0 || errno != ENOENT) return;
    DosPathBuffer variant{};
    if (findCaseVariant(path, variant)) (void)::unlink(variant.data());
  }

  // The stand-in driver reads BRIVET_COM<n> at its first call on port n-1; one the BBS or the
  // sysop set is not overwritten, so an explicit setting always wins.
  void offerInheritedLine(std::uint8_t port, Handle handle, bool telnet) override {
    std::array<char, 16> name{};
    std::array<char, 32> setting{};
    (void)std::snprintf(name.data(), name.size(), "BRIVET_COM%u", port + 1U);
    (void)std::snprintf(setting.data(), setting.size(), "fd:%d%s", handle, telnet ? ",telnet" : "");
    (void)::setenv(name.data(), setting.data(), 0);
  }
};

}  // namespace

Process& operatingSystem() {
  static PosixProcess process;
  return process;
}

}  // namespace platform
