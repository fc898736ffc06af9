#include "platform/command_tail.h"

namespace platform {

std::size_t splitCommandTail(std::string_view tail, std::span<char> text,
                             std::span<char*> arguments) {
  if (arguments.empty()) return 0;
  std::size_t count = 0;
  std::size_t used = 0;
  char* current = nullptr;  // the argument being collected, if any
  bool quoted = false;
  const auto end = [&] {
    if (current == nullptr) return;
    text[used++] = '\0';
    if (count + 1 < arguments.size()) arguments[count++] = current;
    current = nullptr;
  };
  const auto add = [&](char c) {
    // One place is kept for the terminator.
    if (used + 1 >= text.size()) return;
    if (current == nullptr) current = text.data() + used;
    text[used++] = c;
  };
  for (std::size_t i = 0; i < tail.size() && tail[i] != '\r'; ++i) {
    const char c = tail[i];
    if (c == '\\' && i + 1 < tail.size() && tail[i + 1] == '"') {
      add('"');
      ++i;
    } else if (c == '"') {
      // Opening and closing alike end what was collected; an empty stretch collected nothing.
      end();
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      end();
    } else {
      add(c);
    }
  }
  end();
  arguments[count] = nullptr;
  return count;
}

}  // namespace platform
