#include "dropfile/kov_prog_type.h"

#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr std::string_view kDoorSys = "door.sys";
constexpr std::string_view kDorinfo = "dorinfo1.def";
constexpr std::string_view kUnexpectedEnd = "\r\nERROR: Unexpected end of Drop File.\r\n\n";

// The character place positions from the end of name (1 is the last), in lower case; '\0' when
// the name is too short to have it. ASCII only, so no locale can change what is recognised.
char fromEnd(std::string_view name, std::size_t place) {
  if (place > name.size()) return '\0';
  const char c = name[name.size() - place];
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only these three characters are examined, so DORINFO2.DEF passes as well as DORINFO1.DEF.
bool hasShape(std::string_view name, char last, std::size_t initialPlace) {
  return fromEnd(name, 1) == last && fromEnd(name, 4) == '.' && fromEnd(name, initialPlace) == 'd';
}

[[noreturn]] void reportUnopenable(std::string_view path) {
  platform::writeErr("ERROR: ");
  platform::writeErr(path);
  platform::writeErr(" couldn't be opened.\n\n");
  platform::exitProcess(1);
}

}  // namespace

KovProgType::KovProgType(const char* dropFilePath) {
  const std::string_view given = dropFilePath != nullptr ? dropFilePath : "";
  // No DOS path is this long, and a shortened one could name another file: refuse it as a file
  // that cannot be opened, but name it whole.
  if (given.size() > kPathCapacity) reportUnopenable(given);
  given.copy(path.data(), given.size());
  parse();
}

void KovProgType::parse() {
  const std::string_view name(path.data());
  const std::string_view recognised =
      hasShape(name, 'f', 12) ? kDorinfo : (hasShape(name, 's', 8) ? kDoorSys : "");
  recognised.copy(typeName.data(), recognised.size());

  // The name is judged only once the file is known to exist.
  if (!file.open(path.data())) reportUnopenable(name);

  platform::LineBuffer line{};
  // Only the fourth character of the port line is needed once later lines overwrite it.
  char portCharacter = '\0';
  const auto readPortLine = [&] {
    const std::string_view portLine = nextLine(line);
    portCharacter = portLine.size() >= 4 ? portLine[3] : '\0';
  };
  const auto skipLines = [&](int count) {
    for (int i = 0; i < count; ++i) nextLine(line);
  };

  const std::string_view type(typeName.data());
  if (type == kDoorSys) {
    readPortLine();
    skipLines(18);
  } else if (type == kDorinfo) {
    skipLines(3);
    readPortLine();
    skipLines(5);
  } else {
    platform::writeErr("\r\nERROR: ");
    platform::writeErr(type);
    platform::writeErr("is not a supported drop file type.\r\n\n");
    platform::exitProcess(1);
  }
  // The graphics-mode line is not used, but a file that lacks it is not a complete drop file.
  nextLine(line);
  file.close();

  if (portCharacter == '0') {
    port = kLocalPort;
  } else if (portCharacter >= '1' && portCharacter <= '8') {
    port = static_cast<PortIndex>(portCharacter - '1');
  } else {
    platform::writeOut("\r\nERROR: Unsupported com port\n\n\r");
    platform::exitProcess(1);
  }
}

std::string_view KovProgType::nextLine(platform::LineBuffer& line) {
  if (!file.readLine(line)) {
    platform::writeErr(kUnexpectedEnd);
    platform::exitProcess(1);
  }
  // An empty line counts as a line; only a line that cleaning empties is skipped.
  if (line[0] == '\0') return {};
  cleanLine(line);
  while (line[0] == '\0') {
    if (!file.readLine(line)) {
      // The run goes on with an empty line: the next call, if any, ends it.
      platform::writeErr(kUnexpectedEnd);
      return {};
    }
    cleanLine(line);
  }
  return {line.data()};
}

void KovProgType::cleanLine(platform::LineBuffer& line) {
  for (char& c : line) {
    if (c == '\0') return;
    if (c == '\r' || c == '\n' || c == ';') {
      c = '\0';
      return;
    }
    if (c == ' ') c = '_';
  }
}
