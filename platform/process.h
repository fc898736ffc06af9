#pragma once

#include <cstdint>
#include <string_view>

#include "platform/handle.h"

namespace platform {

/// The process services the door uses: ending the run, waiting, deleting a file. The program
/// uses the operating system's; tests bind a fake that records them.
class Process {
 public:
  virtual ~Process() = default;
  /// Ends the process with status after buffered standard output has been flushed.
  [[noreturn]] virtual void exit(int status) = 0;
  /// Ends the process with status 3: flushes the pending echo (no byte already shown is lost),
  /// writes "Abnormal program termination\r\n" to the standard error handle, runs what
  /// atProcessEnd registered (a lent line gets its settings back), and then ends at once: no
  /// other exit-time processing (atexit handlers, static destructors) runs.
  [[noreturn]] virtual void terminateAbnormally() = 0;
  /// Waits the given number of milliseconds; false when a hang-up (SIGHUP or SIGTERM, once
  /// watched) cut the wait short.
  virtual bool delay(std::uint16_t milliseconds) = 0;
  /// Deletes the file at path or, when nothing has exactly that name, the one whose name
  /// differs only in letter case, as findCaseVariant chooses it. A missing file is no error
  /// and the result is not reported.
  virtual void removeFile(const char* path) = 0;
  /// Tells the FOSSIL driver that the line behind port (0 = COM1) is handle, one the door
  /// inherited, unless the driver's own settings already name that port's line; telnet:
  /// the handle is the caller's telnet connection, on which each 0xFF must go out doubled. The
  /// driver takes it in at its first call on the port. A driver configured only by its own
  /// means, as a resident DOS driver is, needs no telling: by default nothing is done.
  virtual void offerInheritedLine(std::uint8_t port, Handle handle, bool telnet) {
    (void)port;
    (void)handle;
    (void)telnet;
  }
};

/// The process's own services.
Process& operatingSystem();

/// Rebinds the functions below to process; nullptr returns to operatingSystem(). For tests.
void bindProcess(Process* process);

/// The one way the run ends: normally, with status.
[[noreturn]] void exitProcess(int status);
/// Ends the run over a problem the sysop must fix: "\r\nERROR: ", problem and "\r\n\n" on
/// standard error, then status 1.
[[noreturn]] void failWithError(std::string_view problem);
/// The one way the run ends abnormally: status 3, as Process::terminateAbnormally says.
[[noreturn]] void terminateAbnormally();
/// Process::delay: false when a hang-up cut the wait short.
bool delayMilliseconds(std::uint16_t milliseconds);
/// Registers what must run as the process ends, however it ends: the stand-in driver's way to
/// put back what it changed on a line that outlives the door. One function; a second replaces it.
void atProcessEnd(void (*release)());
/// Runs what atProcessEnd registered, if anything: for each system's Process as it ends.
void runAtProcessEnd();
void removeFile(const char* path);
void offerInheritedLine(std::uint8_t port, Handle handle, bool telnet);

}  // namespace platform
