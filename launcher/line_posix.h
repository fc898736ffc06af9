// The BBS's end of a caller's line, made for a child it starts: a socket pair, a pty, or a socket
// the child connects back to. Each is close-on-exec, so that a child gets it only as Spawn says.
#pragma once

#include <string>

namespace launcher {

/// "what: " and the system's words for errno, as a failed call's message.
std::string because(const std::string& what);

/// A connected pair of stream sockets: bbs's end and door's. Why not, or empty.
std::string openSocketPair(int& bbs, int& door);

/// A pty whose terminal (for Spawn::terminal) is the size of a BBS caller's screen, 80 by 25.
/// Why not, or empty.
std::string openPty(int& master, int& terminal);

/// A non-blocking socket listening for a connection: on a loopback TCP port, which goes to
/// port, when path is empty; else a Unix-domain one at path. Why not, or empty.
std::string listenFor(const std::string& path, int& fd, int& port);

}  // namespace launcher
