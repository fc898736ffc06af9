#include "platform/dos_path.h"

namespace platform {

// DOS finds a name in any letter case: a name not found as given is not there in another.
bool findCaseVariant(const char* /*path*/, DosPathBuffer& /*found*/) { return false; }

}  // namespace platform
