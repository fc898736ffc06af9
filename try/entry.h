// The door entry as the BBS would run it: the drop file it writes, as the door will read it, and
// the command line it makes of the entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "try/options.h"

namespace brivet_try {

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

struct Entry {
  Places places;
  std::vector<std::string> argv;  ///< the command as it is started
  std::string error;              ///< why there is none
};

/// Writes the drop file in nodeFolder (the one options give, or a sample of what BBS packages
/// write for a remote caller) and makes the command: ENiGMA's {dropFilePath} {dropFile} {node}
/// {srvPort} {fd} and WWIV's %R %D %E %H %Z %N %I %% filled in, anything else ({other}, %X) left
/// as the BBSes leave it; Magicka's arguments after it; a shell line under the shell. port (tcp)
/// and socketPath (unix) are where the door connects back.
Entry entryFor(const Options& options, const std::string& nodeFolder, int port,
               const std::string& socketPath);

}  // namespace brivet_try
