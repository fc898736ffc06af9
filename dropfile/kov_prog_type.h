#pragma once

#include "link/com_link.h"

/// Reads the caller's port from a DOOR.SYS or DORINFO1.DEF drop file. (Being written.)
class KovProgType {
 public:
  explicit KovProgType(const char* path);
  PortIndex port = kLocalPort;
};
