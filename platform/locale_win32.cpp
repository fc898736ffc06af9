#include <windows.h>

#include "platform/locale.h"

namespace platform {

// On Windows the console says what it shows, not the environment: its output code page. 65001
// is UTF-8; 437 draws the door's bytes as they are.
bool localeCharsetIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

}  // namespace platform
