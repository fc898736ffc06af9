#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The caller's and the BBS's ends of real links, for tests that run the door over them.
namespace testing_support {

/// A descriptor this side owns.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// A pseudo-terminal whose master this side holds; nobody has opened the slave yet.
struct Pty {
  Fd master;
  std::string slavePath;  ///< /dev/pts/N
};

/// Every descriptor below is close-on-exec; a program is given one only on purpose. An empty Fd
/// (or Pty) means the call failed, and a test failure has been added saying why.
Pty openPty();
/// Opens a tty by path, without making it this process's controlling terminal.
Fd openTty(const std::string& path);
/// A connected pair of AF_UNIX sockets of the given type.
std::pair<Fd, Fd> socketPair(int type);
/// A TCP socket listening on 127.0.0.1 on a port of the system's choice, which goes to port.
/// receiveBuffer > 0 sets the receive buffer of the connections it accepts.
Fd listenOnLoopback(std::uint16_t& port, int receiveBuffer = 0);
/// A Unix-domain stream socket listening at path, which must not exist yet.
Fd listenOnPath(const std::string& path, int receiveBuffer = 0);
/// receiveBuffer > 0 sets the connection's receive buffer.
Fd connectToLoopback(std::uint16_t port, int receiveBuffer = 0);
/// The next connection to listener; empty when none comes within timeoutMs.
Fd acceptWithin(int listener, int timeoutMs);
/// A port on 127.0.0.1 that nothing listens on, as far as can be told.
std::uint16_t unusedLoopbackPort();

/// Sets a socket's send or receive buffer (the system may round it up).
void setSocketBuffer(int fd, int option, int bytes);

/// What a reader got from a line.
struct Received {
  std::string bytes;
  bool ended = false;     ///< the other side closed, hung up or reset the line
  bool reset = false;     ///< a connection ended by a reset, not an orderly close
  bool timedOut = false;  ///< the time ran out first
};

/// Says whether anything may still come; a reader given one gives up once it says no and the
/// line has stayed quiet for a moment (a door that never opened a pty sends no hang-up).
using StillSending = std::function<bool()>;

/// Reads until the line ends.
Received readUntilEnd(int fd, int timeoutMs, const StillSending& stillSending = {});
/// Reads until at least count bytes have come (or the line ends).
Received readAtLeast(int fd, std::size_t count, int timeoutMs,
                     const StillSending& stillSending = {});
/// Reads count bytes and never more, so that the rest stays unread on the line (or until the line
/// ends).
Received readExactly(int fd, std::size_t count, int timeoutMs);
/// Reads for waitMs and returns what came: for checking that nothing more comes.
Received readFor(int fd, int waitMs);
/// Reads until the line ends, never faster than bytesPerSecond: a caller on a slow modem.
Received readAtRate(int fd, std::size_t bytesPerSecond, int timeoutMs,
                    const StillSending& stillSending = {});

/// How a BBS passes its door's line on to the caller while the door runs.
struct Relay {
  std::size_t piece = 4096;  ///< the most it passes on at a time
  int pauseMs = 0;           ///< how long it rests after each piece, for a relay that keeps a pace
  /// Once the door has ended, it still passes on what the line holds; false drops that, as a
  /// BBS does that stops relaying the moment its door exits.
  bool takeWhatIsLeft = true;
};

/// What a BBS's relay passed on, while the door ran and once it had ended.
struct Relayed {
  std::string whileRunning;
  std::string afterwards;
  bool lineEnded = false;  ///< the line ended (closed, hung up, reset) on the door's side
};

/// Relays fd as how says while doorRunning says the door runs, for timeoutMs at most; it stops
/// early once the line has ended.
Relayed relayWhileRunning(int fd, const StillSending& doorRunning, int timeoutMs,
                          const Relay& how = {});

/// How many times longer the door takes under the test wrapper or the emulator (valgrind,
/// qemu-user) than run directly. A test that bounds the door's own time multiplies the bound by
/// this, so that a slow wrapper passes and a door that waits too long still fails.
int wrapperSlowdown();

/// Writes all of bytes within timeoutMs; false when it could not.
bool writeWithin(int fd, const std::string& bytes, int timeoutMs);

/// bytes as they cross a telnet link: each 0xFF doubled.
std::string telnetDoubled(const std::string& bytes);

/// The terminal modes of fd; a failure is added when they cannot be read.
termios terminalModes(int fd);
bool sameModes(const termios& a, const termios& b);

}  // namespace testing_support
