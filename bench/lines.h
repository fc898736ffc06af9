// The caller's end of a line: pseudo-terminals, socket pairs and loopback TCP connections, and
// the readers that take bytes from them, at a modem's pace or as fast as they come.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "children.h"
#include "support.h"

namespace bench {

/// A fresh pseudo-terminal. The benchmark holds the master and keeps one slave descriptor open,
/// so the line never hangs up while the door or cat opens and closes its own. The slave is raw:
/// cat's bytes go out as they are, as the door's do.
class Pty {
 public:
  /// Null when no pseudo-terminal can be had (the system's limit, or descriptors).
  static std::unique_ptr<Pty> tryOpen();
  /// Ends the benchmark when none can be had.
  static std::unique_ptr<Pty> open();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& slavePath() const { return slavePath_; }
  /// The caller hangs up: master and the benchmark's slave closed.
  void close();

 private:
  Pty() = default;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

/// A connected pair of stream sockets: the benchmark reads one end, the writer gets the other.
class SocketPair {
 public:
  /// A Unix-domain socket pair.
  static std::unique_ptr<SocketPair> local();
  /// Both ends of a loopback TCP connection, which can also be reset.
  static std::unique_ptr<SocketPair> tcp();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  /// The benchmark's end, non-blocking.
  [[nodiscard]] int reader() const { return reader_; }
  /// The end the writer gets.
  [[nodiscard]] int writer() const { return writer_; }
  /// Once the writer has its copy: the benchmark keeps none, so the writer's end is the last.
  void closeWriterEnd();
  /// The caller closes; with reset, a TCP connection is reset instead.
  void closeReader(bool reset);

 private:
  friend class Listener;
  SocketPair(int reader, int writer);
  int reader_ = -1;
  int writer_ = -1;
};

/// A loopback TCP port that a writer connects back to, as the door's tcp: line does.
class Listener {
 public:
  static std::unique_ptr<Listener> tcp();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] int port() const { return port_; }
  /// The writer's connection, as a pair whose writer end the writer holds itself; ends the
  /// benchmark when none comes within timeoutMs.
  std::unique_ptr<SocketPair> accept(int timeoutMs);

 private:
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

/// One caller reading what one writer sends.
struct Stream {
  int fd = -1;                            // the reading end, non-blocking
  const std::string* expected = nullptr;  // every byte the writer sends, in order
  double rate = 0;                        // bytes a second; 0 reads as fast as it can
  Child* writer = nullptr;
  std::string got;
  Clock::time_point lastByte;  // when the expected end arrived
  Clock::time_point lastProgress;
  double tokens = 0;
  Clock::time_point tokensAt;
  bool atEnd = false;  // the reading end says no more will come

  /// From the writer's start until the reader had the last byte.
  [[nodiscard]] double toLastByte() const { return secondsOf(lastByte - writer->started()); }
  /// The writer has ended and the reader has every byte: finished, from the writer's start.
  [[nodiscard]] double finished() const;
  /// Exactly the expected bytes arrived, no more, none lost or out of order.
  [[nodiscard]] bool exact() const { return got == *expected; }
};

/// Reads every stream until its writer has ended and its bytes have arrived. A paced reader
/// takes bytes as a modem line delivers them: every 10 ms what the rate allows since the last
/// tick, against the monotonic clock, keeping at most two ticks of unused capacity when idle
/// (a real line keeps none). Ends the benchmark when a stream moves no byte for 30 s.
void deliverAll(std::vector<Stream>& streams, const std::string& what);

}  // namespace bench
