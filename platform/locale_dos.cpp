#include "platform/locale.h"

namespace platform {

// A DOS screen draws code page 437 itself: the echo is never translated.
bool localeCharsetIsUtf8() { return false; }

}  // namespace platform
