#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/byte_ring.h"
#include "platform/handle.h"

namespace driver {

/// The operating system's side of a real line: a tty or a socket. It owns every system call,
/// EINTR retry and partial write; the driver's buffer and its answers are RealLine's. Its
/// sleeps end on the line's own events (room, hang-up) and on SIGHUP or SIGTERM; a timer is
/// kept only for what a line has no event for.
class LineEndpoint {
 public:
  virtual ~LineEndpoint() = default;
  /// Opens or adopts the line and makes it ready to carry bytes as sent, never changing the
  /// file flags of a descriptor it adopts. False when it cannot, with why set and nothing left
  /// changed.
  virtual bool open(std::string& why) = 0;
  /// Hands what it can of bytes, oldest first, to the kernel without blocking and returns how
  /// many it took; 0 when it takes none now. A line found gone is reported by carrier() from
  /// then on.
  virtual std::size_t send(const RingPieces& bytes) = 0;
  /// Hands bytes, oldest first, to the kernel, sleeping until it has taken at least one, the
  /// line hangs up or a signal arrives; returns how many it took. A line may sleep on until it
  /// has taken them all, as a blocking write does.
  virtual std::size_t sendWaiting(const RingPieces& bytes) = 0;
  /// How many more bytes the kernel's queue should be given now; SIZE_MAX when it keeps no
  /// count of its own.
  virtual std::size_t kernelRoom() = 0;
  /// True when everything handed to the kernel has left, as far as the line can tell, and the
  /// line has no hang-up or error pending: a line found gone never has.
  virtual bool kernelSent() = 0;
  /// Sleeps until more of what the kernel holds may have left, the line hangs up or a signal
  /// arrives.
  virtual void waitForSent() = 0;
  /// True while the caller is there; asks the line.
  virtual bool carrier() = 0;
  /// True when a send the kernel took shows the caller still there, so that carrier() need not
  /// be asked after it: a line whose end is seen only as a failed send.
  [[nodiscard]] virtual bool sendShowsCarrier() const { return false; }
  /// Puts back what open changed and releases what it opened; an adopted descriptor stays
  /// open. Closing a closed endpoint does nothing.
  virtual void close() = 0;
  /// The door's release (05h). Most lines close here; a connection the driver made to the BBS
  /// stays up until close(), because the BBS takes its caller back as soon as it ends.
  virtual void release() { close(); }
};

/// For an endpoint that has just opened its line as line, which messages call name: a console
/// handle that is the same line gets nothing more, and the sysop is told once when that costs
/// the local echo.
void keepConsoleOffLine(platform::Handle line, const std::string& name);

}  // namespace driver
