#include "platform/process.h"

#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace platform {

namespace {

Process* bound = nullptr;
void (*releaseAtEnd)() = nullptr;

Process& current() { return bound != nullptr ? *bound : operatingSystem(); }

}  // namespace

void bindProcess(Process* process) { bound = process; }

// A bound Process that returns from either would break every caller; stop rather than go on.
void exitProcess(int status) {
  current().exit(status);
  std::abort();
}

void failWithError(std::string_view problem) {
  std::string message = "\r\nERROR: ";
  message.append(problem);
  message.append("\r\n\n");
  writeErr(message);
  exitProcess(1);
}

void terminateAbnormally() {
  current().terminateAbnormally();
  std::abort();
}
void atProcessEnd(void (*release)()) { releaseAtEnd = release; }
void runAtProcessEnd() {
  if (releaseAtEnd != nullptr) releaseAtEnd();
}
bool delayMilliseconds(std::uint16_t milliseconds) { return current().delay(milliseconds); }
void removeFile(const char* path) { current().removeFile(path); }
void offerInheritedLine(std::uint8_t port, Handle handle, bool telnet) {
  current().offerInheritedLine(port, handle, telnet);
}

}  // namespace platform
