#include <sys/stat.h>

#include "driver/line_endpoints_posix.h"
#include "driver/real_line.h"

namespace driver {

std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings) {
  switch (settings.kind) {
    case RealLineSettings::Kind::tcp:
      return std::make_unique<SocketEndpoint>(-1, settings.host, settings.port, settings.size);
    case RealLineSettings::Kind::descriptor: {
      struct stat found {};
      if (::fstat(settings.descriptor, &found) == 0 && S_ISSOCK(found.st_mode)) {
        return std::make_unique<SocketEndpoint>(settings.descriptor, "", "", settings.size);
      }
      // Anything else must be a tty; opening it says so when it is not.
      return std::make_unique<TtyEndpoint>("", settings.descriptor, settings.clocal);
    }
    case RealLineSettings::Kind::device:
      break;
  }
  return std::make_unique<TtyEndpoint>(settings.device, -1, settings.clocal);
}

}  // namespace driver
