#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/locale.h"

namespace platform {

namespace {

// The variable that decides the character set, by the POSIX order; an empty one counts as unset.
std::string_view ctypeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

bool localeCharsetIsUtf8() {
  // Read from the name, language_TERRITORY.CODESET@modifier, rather than by loading the locale:
  // a statically linked C library, as the door's is, cannot load a locale's character set, and
  // the name says what the terminal shows whether or not the locale's data is installed.
  std::string_view name = ctypeLocaleName();
  name = name.substr(0, name.find('@'));
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  name.remove_prefix(dot + 1);
  // UTF-8, utf8, UTF_8 and the like: case and separators aside.
  std::string_view wanted = "utf8";
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    if (wanted.empty() || std::tolower(static_cast<unsigned char>(c)) != wanted.front()) {
      return false;
    }
    wanted.remove_prefix(1);
  }
  return wanted.empty();
}

}  // namespace platform
