#pragma once

namespace platform {

/// True when the character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG) is
/// UTF-8. Asked without changing the process's own locale, so nothing else the door does reads
/// text differently.
bool localeCharsetIsUtf8();

}  // namespace platform
