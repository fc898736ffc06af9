#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "driver/line_endpoint.h"

namespace driver {

/// Sleeps in poll() on fd for events, together with the line signals' descriptor, for at most
/// timeoutUs microseconds (negative: no limit); returns fd's revents, 0 when the sleep ended
/// otherwise. Returns at once once a line signal has arrived.
short sleepOnLine(int fd, short events, long timeoutUs);

/// A serial port or a pseudo-terminal, opened by path or adopted as a descriptor. It is put
/// into raw 8-bit mode while open; speed, flow control, CLOCAL and HUPCL stay as found.
class TtyEndpoint final : public LineEndpoint {
 public:
  /// path: the device to open; or adopted >= 0, a descriptor the door inherited (path unused).
  TtyEndpoint(std::string path, int adopted, bool clocal);
  ~TtyEndpoint() override;
  TtyEndpoint(const TtyEndpoint&) = delete;
  TtyEndpoint& operator=(const TtyEndpoint&) = delete;

  bool open(std::string& why) override;
  std::size_t send(const std::uint8_t* data, std::size_t count) override;
  std::size_t kernelRoom() override;
  bool kernelSent() override;
  bool carrier() override;
  std::size_t sendWaiting(const std::uint8_t* data, std::size_t count) override;
  void waitForSent() override;
  void close() override;

 private:
  bool refuse(std::string& why, const std::string& reason);
  bool openPrivate(const std::string& path, std::string& why, const std::string& name);

  std::string path_;
  int adopted_;
  bool clocal_;
  int fd_ = -1;          // the driver's own description, non-blocking
  int blockingFd_ = -1;  // a second one, for writes that sleep in the kernel until it takes them
  bool gone_ = false;
  bool modemLines_ = false;  // a serial port, with DCD; a pty has none
  bool watchDcd_ = false;    // DCD drops without the kernel hanging the line up (CLOCAL set)
  termios saved_{};
};

/// A connected stream socket: adopted from the BBS, or connected by the driver to HOST:PORT.
/// The kernel's send queue is kept below share bytes (16 KiB at least), because a socket's send
/// buffer grows to megabytes and would hide what the caller has not yet received.
class SocketEndpoint final : public LineEndpoint {
 public:
  /// adopted >= 0: a descriptor the door inherited; else the driver connects to host:port.
  SocketEndpoint(int adopted, std::string host, std::string port, std::size_t share);
  ~SocketEndpoint() override;
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  bool open(std::string& why) override;
  std::size_t send(const std::uint8_t* data, std::size_t count) override;
  std::size_t kernelRoom() override;
  bool kernelSent() override;
  bool carrier() override;
  std::size_t sendWaiting(const std::uint8_t* data, std::size_t count) override;
  void waitForSent() override;
  void close() override;

 private:
  bool connectToPeer(std::string& why);
  /// Bytes in the kernel's send queue that the peer has not taken.
  std::size_t kernelQueued();
  /// Sleeps while the peer takes what the kernel holds: as long as it should take to bring the
  /// queue down to target at the rate seen so far, and learns the rate anew.
  void sleepWhileQueued(std::size_t target);

  int adopted_;
  std::string host_;
  std::string port_;
  std::size_t share_;
  int fd_ = -1;
  bool gone_ = false;
  double bytesPerUs_ = 0;  // how fast the peer took bytes at the last sleep; 0: not known
  long nextSleepUs_ = 0;   // the next sleep while the rate is not known
};

}  // namespace driver
