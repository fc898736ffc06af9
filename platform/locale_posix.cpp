#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/locale.h"

namespace platform {

bool localeCharsetIsUtf8() {
  // A locale object of its own, not setlocale(), which would change the whole process's.
  locale_t named = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (named == static_cast<locale_t>(nullptr)) return false;  // named, but not installed
  const char* charset = ::nl_langinfo_l(CODESET, named);
  const bool utf8 = charset != nullptr && std::strcmp(charset, "UTF-8") == 0;
  ::freelocale(named);
  return utf8;
}

}  // namespace platform
