#include <windows.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"

namespace platform {

namespace {

class Win32Process final : public Process {
 public:
  [[noreturn]] void exit(int status) override {
    console().flush();
    runAtProcessEnd();
    std::exit(status);
  }

  [[noreturn]] void terminateAbnormally() override {
    // As the DOS runtime wrote it, after the pending echo, through the console.
    console().writeErrAsIs("Abnormal program termination\r\n");
    runAtProcessEnd();
    ExitProcess(3);
  }

  bool delay(std::uint16_t milliseconds) override {
    if (hangUpNoted()) return false;
    // On the hang-up event, so that one landing just before the wait still ends it. Before
    // hang-ups are watched there is none, and the wait is a plain sleep.
    const HANDLE hangUp = hangUpEvent();
    if (hangUp == nullptr) {
      Sleep(milliseconds);
      return true;
    }
    return WaitForSingleObject(hangUp, milliseconds) == WAIT_TIMEOUT && !hangUpNoted();
  }

  void removeFile(const char* path) override {
    // The file system finds the name in any letter case.
    (void)DeleteFileA(path);
  }

  // The stand-in driver reads BRIVET_COM<n> at its first call on port n-1; one the BBS or the
  // sysop set is not overwritten, so an explicit setting always wins.
  void offerInheritedLine(std::uint8_t port, Handle handle, bool telnet) override {
    std::array<char, 16> name{};
    std::array<char, 32> setting{};
    (void)std::snprintf(name.data(), name.size(), "BRIVET_COM%u", port + 1U);
    (void)std::snprintf(setting.data(), setting.size(), "fd:%" PRIuPTR "%s", handle,
                        telnet ? ",telnet" : "");
    if (std::getenv(name.data()) == nullptr) (void)_putenv_s(name.data(), setting.data());
  }
};

}  // namespace

Process& operatingSystem() {
  static Win32Process process;
  return process;
}

}  // namespace platform
