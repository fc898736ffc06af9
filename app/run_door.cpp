#include "app/run_door.h"

#include <cstdint>

#include "app/banner.h"
#include "app/decimal.h"
#include "display/text_display.h"
#include "dropfile/kov_prog_type.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

// Clear screen, form feed, cyan, then 13 backspaces.
constexpr const char* kOpeningSequence = "\x1B[2J\f\x1B[0;36m\b\b\b\b\b\b\b\b\b\b\b\b\b";
// White, 8 backspaces, a line end and a blank line.
constexpr const char* kClosingSequence = "\x1B[0;37m\b\b\b\b\b\b\b\b\r\n\n";

}  // namespace

PortIndex choosePort(const RunOptions& options) {
  if (!options.dropFilePath.empty()) {
    const KovProgType dropFile(options.dropFilePath.c_str());
    return dropFile.port;
  }
  return static_cast<PortIndex>(
      static_cast<std::uint32_t>(decimalToLong(options.portText.c_str())) - 1U);
}

int runDoor(const RunOptions& options) {
  ComLink link;
  const PortIndex port = choosePort(options);
  if (port == kLocalPort) {
    link.enterLocalMode();
  } else {
    link.openPort(port);
  }

  link.sendText(kOpeningSequence);
  platform::console().clearScreen();
  link.sendText(kTitleLine);

  if (!options.textFilePath.empty()) {
    showTextFile(link, options.textFilePath.c_str());
  } else if (!options.messageText.empty()) {
    link.sendText(options.messageText.c_str());
  } else {
    platform::writeErr("You didn't specify any text to be output.");
  }

  link.sendText(kClosingSequence);
  link.closePort();
  if (!options.waitText.empty()) {
    // The delay is an unsigned 16-bit count of milliseconds. The caller is still there meanwhile
    // (the BBS relays what it holds of the message, or the screen stays up): a hang-up during it
    // is a caller lost.
    const bool waited = platform::delayMilliseconds(static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(decimalToLong(options.waitText.c_str()))));
    if (!waited) link.endForLostCarrier();
  }
  return 0;
}
