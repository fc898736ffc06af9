#pragma once

#include <netdb.h>
#include <sys/uio.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "driver/line_endpoint.h"
#include "platform/signals.h"

namespace driver {

/// Sleeps in poll() on fd for events, together with the hang-up signals' descriptor, for at most
/// timeoutUs microseconds (negative: no limit); returns fd's revents, 0 when the sleep ended
/// otherwise. Returns at once once SIGHUP or SIGTERM has arrived. A timed sleep ends close to its
/// time: the first one sets the calling thread's timer slack to a microsecond.
short sleepOnLine(int fd, short events, long timeoutUs);

/// Fills out with bytes' pieces for writev() or sendmsg(); returns how many it filled.
int toIovecs(const RingPieces& bytes, iovec (&out)[2]);

/// A serial port or a pseudo-terminal, opened by path or adopted as a descriptor. It is put
/// into raw 8-bit mode while open; speed, flow control, CLOCAL and HUPCL stay as found. A
/// signal that ends the door while it is open puts it back first.
class TtyEndpoint final : public LineEndpoint, private platform::LineRestorer {
 public:
  /// path: the device to open; or adopted >= 0, a descriptor the door inherited (path unused),
  /// reopened as reopenVia followed by its number, or used as it is where that fails.
  TtyEndpoint(std::string path, int adopted, bool clocal, std::string reopenVia = "/proc/self/fd/");
  ~TtyEndpoint() override;
  TtyEndpoint(const TtyEndpoint&) = delete;
  TtyEndpoint& operator=(const TtyEndpoint&) = delete;

  bool open(std::string& why) override;
  std::size_t send(const RingPieces& bytes) override;
  std::size_t kernelRoom() override;
  bool kernelSent() override;
  bool carrier() override;
  /// A pty: a write the other side can no longer read fails with EIO. A serial port's DCD
  /// can drop while writes still succeed.
  [[nodiscard]] bool sendShowsCarrier() const override { return !modemLines_; }
  std::size_t sendWaiting(const RingPieces& bytes) override;
  void waitForSent() override;
  void close() override;
  /// Closes the line; a lent one stays watched for the caller's hang-up during the door's wait.
  void release() override;

 private:
  bool refuse(std::string& why, const std::string& reason);
  /// Takes in a lent tty that has already hung up, as a line whose carrier is lost.
  bool openHungUp(const std::string& name);
  bool openPrivate(const std::string& path, std::string& why, const std::string& name);
  void restoreInSignalHandler() const noexcept override;

  std::string path_;
  int adopted_;
  bool clocal_;
  std::string reopenVia_;
  int fd_ = -1;          // the driver's own description, non-blocking; or the lent one
  bool asLent_ = false;  // fd_ is the lent description, which the driver may not change
  int blockingFd_ = -1;  // a second one, for writes that sleep in the kernel until it takes them
  bool gone_ = false;
  bool modemLines_ = false;  // a serial port, with DCD; a pty has none
  bool watchDcd_ = false;    // DCD drops without the kernel hanging the line up (CLOCAL set)
  termios saved_{};
  bool modesSaved_ = false;  // saved_ holds the modes found, to be put back
};

/// A connected stream socket: adopted from the BBS, or connected by the driver to HOST:PORT or
/// to a Unix-domain socket's path.
/// The kernel's send queue is kept below share bytes (16 KiB at least), because a socket's send
/// buffer grows to megabytes and would hide what the caller has not yet received. A connection
/// the driver made is the caller's session as the BBS sees it: it outlives the release, and
/// close() ends it gracefully (see kFinalWaitMs); so does a signal that ends the door.
class SocketEndpoint final : public LineEndpoint, private platform::LineRestorer {
 public:
  /// adopted >= 0: a descriptor the door inherited; else the driver connects to unixPath, or
  /// with none to host:port.
  SocketEndpoint(int adopted, std::string host, std::string port, std::size_t share,
                 std::string unixPath = "");
  ~SocketEndpoint() override;
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  bool open(std::string& why) override;
  std::size_t send(const RingPieces& bytes) override;
  std::size_t kernelRoom() override;
  bool kernelSent() override;
  bool carrier() override;
  std::size_t sendWaiting(const RingPieces& bytes) override;
  void waitForSent() override;
  void close() override;
  void release() override;

  /// How long close() waits, at most, for the BBS to close its side of a connection the driver
  /// made, once the driver has shut its own side for writing. SIGHUP or SIGTERM ends the wait.
  static constexpr int kFinalWaitMs = 3000;

 private:
  bool connectToPeer(std::string& why);
  bool connectToPath(std::string& why);
  /// A non-blocking stream socket of family connected to address within kConnectWaitMs; fd_ is
  /// it on success. 0, or why it failed.
  int connectTo(int family, const sockaddr* address, socklen_t length);
  /// getaddrinfo() for the host and port, bounded in time; its error, or 0 with found set.
  int lookUp(const addrinfo& hints, addrinfo*& found);
  /// Reads and discards what the BBS sends until it closes its side, the wait's bound passes
  /// or SIGHUP or SIGTERM arrives.
  void awaitPeerClose();
  /// Bytes in the kernel's send queue that the peer has not taken.
  std::size_t kernelQueued();
  /// A connection the driver made: shut down for writing, its unread input read away, so that
  /// the end the door's process makes is an orderly one, not a reset.
  void restoreInSignalHandler() const noexcept override;
  /// Sleeps while the peer takes what the kernel holds: as long as it should take to bring the
  /// queue down to target at the rate seen so far, and learns the rate anew.
  void sleepWhileQueued(std::size_t target);

  int adopted_;
  std::string host_;
  std::string port_;
  std::string unixPath_;
  std::size_t share_;
  addrinfo lookupHints_{};
  gaicb lookup_{};
  bool lookupTimedOut_ = false;
  int fd_ = -1;
  bool gone_ = false;
  // At least what the kernel's queue holds: what it held when last asked and what was sent
  // since. While that leaves half the share free, the kernel need not be asked before a send.
  std::size_t queuedAtMost_ = 0;
  double bytesPerUs_ = 0;  // how fast the peer took bytes at the last sleep; 0: not known
  long nextSleepUs_ = 0;   // the next sleep while the rate is not known
  // Until then carrier() answers from the last look, which found the caller there.
  std::chrono::steady_clock::time_point nextCarrierLook_{};
};

}  // namespace driver
