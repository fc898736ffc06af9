#pragma once

namespace platform {

/// True when the locale the environment names (LC_ALL, LC_CTYPE, LANG, the first one set) names
/// UTF-8 as its character set, as in en_US.UTF-8 or C.utf8. Read from the name alone: the
/// process's own locale is not changed, so nothing else the door does reads text differently.
bool localeCharsetIsUtf8();

}  // namespace platform
