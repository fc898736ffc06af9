#include "platform/dos_path.h"

namespace platform {

// Windows' file systems find a name in any letter case, as DOS did: a name given that is not
// found in its own spelling is not there in any other.
bool findCaseVariant(const char* /*path*/, DosPathBuffer& /*found*/) { return false; }

}  // namespace platform
