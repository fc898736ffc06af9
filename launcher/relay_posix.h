// Moving what a child writes to whoever takes it, as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "launcher/child_posix.h"

namespace launcher {

/// How fast a Relay reads a source: at most bytes at a time, one read each every.
struct Pace {
  std::size_t bytes = 65536;
  Clock::duration every{};
};

/// How a busy BBS reads its door's pty, 4 KB each 10 ms: slower than a door writes, so that the
/// door's last bytes still wait in the pty when it exits.
inline constexpr Pace kBusyBbs{4096, std::chrono::milliseconds(10)};

/// Waits on several descriptors at once and hands each its readiness: the bytes a source has
/// to its sink, or a call for a descriptor that is only watched. A sink or a call may read,
/// watch or drop descriptors itself.
class Relay {
 public:
  using Sink = std::function<void(std::string_view)>;

  Relay() = default;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  /// Closes what it still reads.
  ~Relay();

  /// Reads fd as its bytes arrive, passing each piece to sink, up to its end: the end of file,
  /// or EIO from a pty whose terminal has closed. The relay closes fd then, or when dropped.
  /// pace: as slowly as a BBS's relay reads it, which leaves what the child writes faster
  /// waiting in fd. leftAtEnd: passes on nothing after the child's end, as a BBS that stops
  /// relaying its door at the door's exit, and counts there what fd still held then.
  void read(int fd, Sink sink, Pace pace = {}, std::uint64_t* leftAtEnd = nullptr);
  /// Calls onReady whenever fd is readable, without reading it: a listener, a process
  /// descriptor, a wake-up pipe. fd stays the caller's.
  void watch(int fd, std::function<void()> onReady);
  /// Stops reading or watching fd, closing it if the relay reads it.
  void drop(int fd);
  /// Waits until something is ready or deadline passes and handles what is ready; false when
  /// there is nothing left to wait on.
  bool step(Clock::time_point deadline);
  /// Relays until child has ended, and reaps it. Once deadline has passed, or an interruption
  /// has come, it ends the child as a BBS ends a door: SIGTERM to its process group, and
  /// SIGKILL to the group when it is still there after grace, and to whatever of the group is
  /// left once it has ended.
  Exit untilEnd(Child& child, Clock::time_point deadline, Clock::duration grace);

  /// From now on SIGINT, SIGTERM and SIGHUP (Ctrl-C at the terminal, a hang-up) no longer end
  /// this process but wake the relay, as a build tool's set of subprocesses takes them, so that
  /// untilEnd ends what was started first; SIGCHLD wakes it too, and SIGPIPE is ignored. Before
  /// the child starts; false when the signals cannot be caught.
  bool catchInterruptions();
  /// The first of those signals to come, or 0.
  static int interruption();

  /// Takes what each source holds now, without waiting for a writer that may outlive the child
  /// (counting it for a source read with leftAtEnd), and then drops everything.
  void drain();

 private:
  struct Entry {
    int fd;
    Sink sink;                      // a source's, or
    std::function<void()> onReady;  // a watched descriptor's
    Pace pace;
    Clock::time_point nextRead;  // a paced source is not read before
    std::uint64_t* leftAtEnd;
  };
  // A deque, so that a sink or call that adds an entry leaves the running one where it is.
  std::deque<Entry> entries_;
};

}  // namespace launcher
