#pragma once

#include "app/run_options.h"
#include "link/com_link.h"

/// The port the options name: from the drop file when -D is given, else -P less one, modulo
/// 256 (an empty or non-numeric -P gives kLocalPort).
PortIndex choosePort(const RunOptions& options);

/// The door's whole run: opens the link (or goes local), sends the opening sequence, the title
/// line, the message and the closing sequence, drains and releases the port, waits the -W
/// time. Returns the exit status 0; every failure ends the process inside the step that met it.
int runDoor(const RunOptions& options);
