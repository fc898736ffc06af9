#pragma once

#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "driver/line_endpoint.h"
#include "platform/signals.h"

namespace driver {

/// One overlapped write at a time from a buffer of its own, so that the bytes handed over may
/// leave the driver's ring at once while the system takes its time with them. What it holds is
/// what the line's "kernel queue" is on Windows: the driver paces against it.
class OverlappedWriter {
 public:
  /// capacity: the most bytes one write carries.
  explicit OverlappedWriter(std::size_t capacity);
  ~OverlappedWriter();
  OverlappedWriter(const OverlappedWriter&) = delete;
  OverlappedWriter& operator=(const OverlappedWriter&) = delete;

  /// True when a write is on its way; looks at it first, without waiting.
  bool busy();
  /// Copies what fits of bytes and starts their write; returns how many it took, 0 while a
  /// write is on its way. A failed write sets failed().
  std::size_t start(const RingPieces& bytes);
  /// Sleeps until the write on its way ends, or until a hang-up; at most timeoutMs (INFINITE:
  /// no limit).
  void wait(DWORD timeoutMs);
  /// Ends a write still on its way, waiting for the system to let go of its bytes.
  void cancel();
  [[nodiscard]] bool failed() const { return failed_; }
  /// The handle it writes to, a serial port or (socket) a socket; null: none.
  void attach(HANDLE handle, bool socket) {
    handle_ = handle;
    socket_ = socket;
    failed_ = false;
  }

 private:
  /// Collects the result of the write that ended.
  void finish();

  HANDLE handle_ = nullptr;
  bool socket_ = false;
  HANDLE done_;
  OVERLAPPED write_{};
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_;
  bool pending_ = false;
  bool failed_ = false;
};

/// A connected stream socket: adopted from the BBS (the handle DOOR32.SYS names), or connected
/// by the driver to HOST:PORT. A lent socket is used through a duplicate of the driver's own
/// (WSADuplicateSocketW to this process), which is how Windows shares a socket and the only way
/// wine lets an inherited one be used; nothing of the lent one is changed. Writes are overlapped,
/// so the socket's mode, which its duplicates share, stays as the BBS left it. A connection the
/// driver made outlives the release, as on Linux, and close() ends it gracefully.
class SocketEndpoint final : public LineEndpoint {
 public:
  /// adopted: a socket handle the door inherited; kNoHandle: the driver connects to host:port.
  SocketEndpoint(platform::Handle adopted, std::string host, std::string port, std::size_t share);
  ~SocketEndpoint() override;
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  bool open(std::string& why) override;
  std::size_t send(const RingPieces& bytes) override;
  std::size_t sendWaiting(const RingPieces& bytes) override;
  std::size_t kernelRoom() override;
  bool kernelSent() override;
  void waitForSent() override;
  bool carrier() override;
  void close() override;
  void release() override;

  /// How long close() waits, at most, for the BBS to close its side of a connection the driver
  /// made, once the driver has shut its own side for writing. A hang-up ends the wait.
  static constexpr DWORD kFinalWaitMs = 3000;

 private:
  bool adopt(std::string& why);
  bool connectToPeer(std::string& why);
  /// Looks at the connection without waiting: a peer that closed or reset it is gone.
  void look();
  /// Reads and discards what the BBS sends until it closes its side, the bound passes or a
  /// hang-up arrives.
  void awaitPeerClose();

  platform::Handle adopted_;
  std::string host_;
  std::string port_;
  SOCKET socket_ = INVALID_SOCKET;
  bool gone_ = false;
  OverlappedWriter writer_;
  std::size_t share_;
  std::chrono::steady_clock::time_point nextCarrierLook_{};
};

/// The Win32 calls a serial port's state and status are asked and set by, behind a seam so
/// that a test can play a modem whose carrier drops, which no port under wine can report. Each
/// answers as its call does: true when it succeeded.
class CommPort {
 public:
  virtual ~CommPort() = default;
  virtual bool state(DCB& state) = 0;
  virtual bool setState(const DCB& state) = 0;
  virtual bool timeouts(COMMTIMEOUTS& timeouts) = 0;
  virtual bool setTimeouts(const COMMTIMEOUTS& timeouts) = 0;
  /// The modem status: MS_RLSD_ON (DCD) and the rest.
  virtual bool modemStatus(DWORD& status) = 0;
  /// Bytes in the port driver's output queue.
  virtual bool outputQueued(DWORD& queued) = 0;
};

/// The port's own calls on its handle.
class HandleCommPort final : public CommPort {
 public:
  bool state(DCB& state) override;
  bool setState(const DCB& state) override;
  bool timeouts(COMMTIMEOUTS& timeouts) override;
  bool setTimeouts(const COMMTIMEOUTS& timeouts) override;
  bool modemStatus(DWORD& status) override;
  bool outputQueued(DWORD& queued) override;

  HANDLE handle = INVALID_HANDLE_VALUE;
};

/// A serial port: opened by name (COMn, \\.\COMn) or adopted as a handle the door inherited.
/// Its byte format becomes 8 bits without parity and binary while the door has it; speed and
/// flow control stay as found, and everything is put back as found, also when a console event
/// or a crash ends the door. The carrier is DCD where the port reports modem status; where it
/// cannot (a pty behind wine's COM mapping), a failed write is the only sign of a hang-up.
class SerialEndpoint final : public LineEndpoint, private platform::LineRestorer {
 public:
  /// path: the port's name; or adopted, a handle the door inherited (path unused). comm:
  /// what the port's state and status are asked of, which outlives the endpoint; null asks the
  /// port itself.
  SerialEndpoint(std::string path, platform::Handle adopted, bool clocal, CommPort* comm = nullptr);
  ~SerialEndpoint() override;
  SerialEndpoint(const SerialEndpoint&) = delete;
  SerialEndpoint& operator=(const SerialEndpoint&) = delete;

  bool open(std::string& why) override;
  std::size_t send(const RingPieces& bytes) override;
  std::size_t sendWaiting(const RingPieces& bytes) override;
  std::size_t kernelRoom() override;
  bool kernelSent() override;
  void waitForSent() override;
  bool carrier() override;
  [[nodiscard]] bool sendShowsCarrier() const override { return !modemLines_; }
  void close() override;

 private:
  bool refuse(std::string& why, const std::string& reason);
  void restoreInSignalHandler() const noexcept override;
  /// A blocking write on a lent handle opened without overlapped I/O: it ends when the port
  /// has taken the bytes, on a hang-up, or after a while (soon when DCD is watched).
  std::size_t writeBlocking(const RingPieces& bytes);

  std::string path_;
  platform::Handle adopted_;
  bool clocal_;
  HandleCommPort own_;
  CommPort* comm_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool overlapped_ = true;  // the handle takes overlapped writes
  bool gone_ = false;
  bool modemLines_ = false;  // the port reports DCD
  OverlappedWriter writer_;
  DCB savedState_{};
  COMMTIMEOUTS savedTimeouts_{};
  bool changed_ = false;
};

}  // namespace driver
