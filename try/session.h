// The BBS's side of one door launch: the node folder, the caller's connection in each style,
// the command's process, and the relay of what the caller receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/child_posix.h"
#include "try/options.h"

namespace launcher {
class Relay;
}

namespace brivet_try {

/// A fresh folder $TMPDIR/brivet-try-XXXXXX/nodeN (TMPDIR unset: /tmp); empty, with why in
/// error, when it cannot be made.
std::string makeNodeFolder(int node, std::string& error);

struct Outcome {
  std::string startError;  ///< why the command could not be started; the rest is then unset
  launcher::Exit exit;     ///< killed: after its seconds, or when brivet-try was told to stop
  int stoppedBy = 0;       ///< the signal that told brivet-try to stop, when one did
  std::chrono::steady_clock::duration took{};
  bool connected = false;      ///< tcp and unix: the door connected back
  std::uint64_t outBytes = 0;  ///< the door's standard output, when it is not the caller's line
  std::string errText;         ///< its standard error, when that is not the line
  [[nodiscard]] bool succeeded() const { return exit.status == 0 && !exit.killed; }
};

/// The BBS's end of the caller's connection in a style, open before the command starts so that
/// its address can go on the command line: a socket pair (handle), a pty, or a socket the door
/// connects back to, on a loopback port (tcp) or in the node folder (unix; removed with this).
class Session {
 public:
  Session(Style style, const std::string& nodeFolder);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  /// Why the connection could not be opened; empty when it is.
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& socketPath() const { return socketPath_; }

  /// Runs argv in cwd as the BBS would (in the handle style with the socket on descriptor
  /// handle), passing each piece of what the caller receives to toCaller as it arrives, and
  /// returns when it has ended: killed, if it outlasted seconds. Once only.
  Outcome run(const std::vector<std::string>& argv, const std::string& cwd, int handle, int seconds,
              const std::function<void(std::string_view)>& toCaller);

 private:
  /// Relays the caller's bytes to toCaller, once the door has connected back in tcp and unix.
  void relayCaller(launcher::Relay& relay, Outcome& outcome,
                   const std::function<void(std::string_view)>& toCaller);

  Style style_;
  int caller_ = -1;    // what brivet-try reads as the caller (tcp, unix: once accepted)
  int door_ = -1;      // handle: the socket's other end; pty: the slave
  int listener_ = -1;  // tcp, unix
  int port_ = 0;
  std::string socketPath_;
  std::string error_;
};

}  // namespace brivet_try
