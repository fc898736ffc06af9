#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "driver/line_endpoint.h"

namespace driver {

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
  void wait(bool forRoom, int boundMs) override;
  void close() override;

 private:
  bool refuse(std::string& why, const std::string& reason);

  std::string path_;
  int adopted_;
  bool clocal_;
  int fd_ = -1;
  bool gone_ = false;
  bool modemLines_ = false;  // a serial port, with DCD; a pty has none
  int savedFlags_ = 0;
  termios saved_{};
};

/// A connected stream socket: adopted from the BBS, or connected by the driver to HOST:PORT.
/// The kernel's send queue is kept below share bytes, because a socket's send buffer grows to
/// megabytes and would hide what the caller has not yet received. A connection the driver made
/// is the caller's session as the BBS sees it: it outlives the release, and close() ends it
/// gracefully (see kFinalWaitMs).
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
  void wait(bool forRoom, int boundMs) override;
  void close() override;
  void release() override;

  /// How long close() waits, at most, for the BBS to close its side of a connection the driver
  /// made, once the driver has shut its own side for writing. SIGHUP or SIGTERM ends the wait.
  static constexpr int kFinalWaitMs = 3000;

 private:
  bool connectToPeer(std::string& why);
  /// Reads and discards what the BBS sends until it closes its side, the wait's bound passes
  /// or SIGHUP or SIGTERM arrives.
  void awaitPeerClose();
  /// Bytes in the kernel's send queue that the peer has not taken.
  std::size_t kernelQueued();

  int adopted_;
  std::string host_;
  std::string port_;
  std::size_t share_;
  int fd_ = -1;
  bool gone_ = false;
  int shareWaitMs_ = 1;  // grows while the queue does not shrink, so a slow peer costs little
};

}  // namespace driver
