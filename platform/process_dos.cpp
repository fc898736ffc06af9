#include <chrono>
#include <cstdint>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/system_dos.h"

namespace platform {

namespace {

// Waits until ticks BIOS ticks have gone by, each one whole: the count must move on ticks + 1
// times from now, as the first may come at once. A multitasker gets the time meanwhile.
void waitTicks(std::uint32_t ticks) {
  const std::uint32_t start = dos::biosTicks();
  while (dos::biosTicks() - start <= ticks) dos::giveBackTimeSlice();
}

class DosProcess final : public Process {
 public:
  [[noreturn]] void exit(int status) override {
    console().flush();
    runAtProcessEnd();
    dos::endProgram(static_cast<std::uint8_t>(status));
  }

  [[noreturn]] void terminateAbnormally() override {
    // As the DOS runtime writes it, with no text-mode translation, after the pending echo.
    console().writeErrAsIs("Abnormal program termination\r\n");
    runAtProcessEnd();
    dos::endProgram(3);
  }

  bool delay(std::uint16_t milliseconds) override {
    // Under a multitasker the wait goes by the tick count, its time given back as it passes;
    // elsewhere the BIOS waits to the microsecond (INT 15h 86h), where it has that call.
    if (!dos::multitaskerPresent()) {
      const std::uint32_t microseconds = milliseconds * 1000U;
      const dos::Call wait =
          dos::interruptCall<0x15>({.ax = 0x8600,
                                    .cx = static_cast<std::uint16_t>(microseconds >> 16),
                                    .dx = static_cast<std::uint16_t>(microseconds & 0xFFFFU)});
      if (!wait.carry) return true;
    }
    const std::uint64_t nanoseconds = std::uint64_t{milliseconds} * 1'000'000U;
    waitTicks(static_cast<std::uint32_t>((nanoseconds + dos::kTickNanoseconds - 1U) /
                                         dos::kTickNanoseconds));
    return true;
  }

  void removeFile(const char* path) override {
    // DOS finds the name in any letter case; the door's own paths are written with '/', which
    // is written as DOS writes it.
    DosPathBuffer dosPath{};
    for (std::size_t i = 0; i + 1 < dosPath.size() && path[i] != '\0'; ++i) {
      dosPath[i] = path[i] == '/' ? '\\' : path[i];
    }
    (void)dos::dosCall(0x41, {.dx = dos::offsetOf(dosPath.data())});
  }
};

DosProcess process;

}  // namespace

Process& operatingSystem() { return process; }

}  // namespace platform
