// The BBS's side of one door launch: the node folder, the caller's connection in each style,
// the command's process, and the relay of what the caller receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "try/options.h"

namespace brivet_try {

/// A fresh folder $TMPDIR/brivet-try-XXXXXX/nodeN (TMPDIR unset: /tmp); empty, with why in
/// error, when it cannot be made.
std::string makeNodeFolder(int node, std::string& error);

/// A socket the door connects back to, listening before the command starts so that its
/// address can go on the command line.
struct Listener {
  int fd = -1;
  int port = 0;       ///< tcp
  std::string path;   ///< unix
  std::string error;  ///< why there is none
};
/// On a loopback port (tcp), or at unixPath (unix).
Listener listenFor(Style style, const std::string& unixPath);

struct Launch {
  Style style = Style::handle;
  std::vector<std::string> argv;  ///< the program (looked up in PATH) and its arguments
  std::string cwd;
  int handle = 5;     ///< where the handle style's socket is in the door
  Listener listener;  ///< tcp and unix; closed by runCommand
  int seconds = 30;
};

struct Outcome {
  std::string startError;  ///< set when the command could not be started
  int status = -1;         ///< its exit status, when it exited
  int signal = 0;          ///< the signal that ended it, when one did
  bool killed = false;     ///< brivet-try ended it, after Launch::seconds or when told to stop
  int stoppedBy = 0;       ///< the signal that told brivet-try to stop, when one did
  bool connected = false;  ///< tcp and unix: the door connected back
  std::chrono::steady_clock::duration took{};
  std::uint64_t callerBytes = 0;
  std::uint64_t outBytes = 0;  ///< the door's standard output, when it is not the caller's line
  std::uint64_t errBytes = 0;
  std::string errText;  ///< what the door wrote on standard error, when it is not the line
};

/// Runs the command as the BBS would in launch.style, passing each piece of what the caller
/// receives to toCaller as it arrives, and returns when the command has ended (and been
/// killed, if it outlasted launch.seconds).
Outcome runCommand(Launch launch, const std::function<void(std::string_view)>& toCaller);

/// True when standard output is a terminal: the caller's bytes are then shown as a CP437
/// terminal would draw them, if the locale is UTF-8.
bool outputIsTerminal();

/// Whether path can be run as the shell, for --shell's choice of bash.
bool isExecutable(const std::string& path);

}  // namespace brivet_try
