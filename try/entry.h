// The door entry as the BBS would run it: the drop file it writes, as the door will read it, and
// the placeholders it fills in on the entry's command line.
#pragma once

#include <optional>
#include <string>

#include "try/options.h"

namespace brivet_try {

/// A sample of the drop file BBS packages write for a remote caller on node, with CR LF line
/// ends. DOOR32.SYS names handle with comm type 2, or comm type 0 (local) when handle is none.
std::string sampleDropFile(DropType type, int node, std::optional<int> handle);

/// The descriptor above the standard three that the drop file at path names for a caller on a
/// socket, as the door's own reader reads it: a DOOR32.SYS of comm type 2. None for another file,
/// or for one the door would refuse (it then says why itself).
std::optional<int> socketNamedIn(const std::string& path);

/// What the placeholders stand for in one run; an empty optional has no value in its style.
struct Places {
  std::string nodeFolder;
  std::string dropFilePath;
  std::string dropFileName;
  int node = 1;
  std::optional<int> fd;    ///< the socket's descriptor number (handle style)
  std::optional<int> port;  ///< the loopback port (tcp style)
  std::string socketPath;   ///< the Unix-domain socket (unix style)
};

struct Expanded {
  std::string text;
  std::string error;  ///< why a placeholder could not be filled in; empty when all were
};

/// text with ENiGMA's {dropFilePath} {dropFile} {node} {srvPort} {fd} and WWIV's %R %D %E %H
/// %Z %N %I %% replaced. Anything else, {other} or %X, stays as written, as the BBSes leave it.
Expanded expandPlaceholders(const std::string& text, const Places& places);

}  // namespace brivet_try
