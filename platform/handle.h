#pragma once

// platform::Handle is what the system opens a file, device or socket as, and platform::kNoHandle
// a value no open one has. Each system defines them in platform/handle_<system>.h, which the
// build names here.
#include BRIVET_HANDLE_HEADER
