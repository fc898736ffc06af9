#include "driver/line_endpoint.h"

#include "driver/line_setting.h"
#include "platform/console.h"

namespace driver {

void keepConsoleOffLine(platform::Handle line, const std::string& name) {
  // A BBS may give the door the caller's socket, pty or port as standard output; the echo there
  // would send the caller every byte twice. The note goes nowhere when standard error is the
  // line too.
  if (platform::keepConsoleOffLine(line).out) {
    platform::writeErr("FOSSIL stand-in: standard output is the caller's line (" +
                       shownSetting(name) + "); the local echo is not written there.\n");
  }
}

}  // namespace driver
