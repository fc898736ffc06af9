#include "dropfile/kov_prog_type.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr std::string_view kDoorSys = "door.sys";
constexpr std::string_view kDorinfo = "dorinfo1.def";
constexpr std::string_view kDoor32 = "door32.sys";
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

// DOOR32.SYS goes by its whole name, in any letter case, and not by a shape: the old shapes take
// names of any other letters, and a name such as XDOOR32.SYS must stay as unsupported as it was.
bool isDoor32(std::string_view name) {
  if (name.size() < kDoor32.size()) return false;
  for (std::size_t place = 1; place <= kDoor32.size(); ++place) {
    if (fromEnd(name, place) != kDoor32[kDoor32.size() - place]) return false;
  }
  const char before = fromEnd(name, kDoor32.size() + 1);
  return before == '\0' || before == '/' || before == '\\' || before == ':';
}

// The number at the start of a DOOR32.SYS line; -1 when it starts with no digit or names more
// than a descriptor can be. What follows the digits is not looked at, as the other types look
// at one character of their port line.
// 64 bits, wherever long has only 32, so that the step past the largest value is seen rather
// than wrapping.
std::int64_t leadingNumber(std::string_view text) {
  constexpr std::int64_t kLargest = 0x7FFFFFFF;
  std::int64_t value = -1;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = (value < 0 ? 0 : value * 10) + (c - '0');
    if (value > kLargest) return -1;
  }
  return value;
}

[[noreturn]] void reportUnsupportedPort() {
  platform::writeOut("\r\nERROR: Unsupported com port\n\n\r");
  platform::exitProcess(1);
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

std::string_view KovProgType::typeOf(std::string_view path) {
  if (hasShape(path, 'f', 12)) return kDorinfo;
  if (hasShape(path, 's', 8)) return kDoorSys;
  if (isDoor32(path)) return kDoor32;
  return {};
}

void KovProgType::parse() {
  const std::string_view name(path.data());
  const std::string_view recognised = typeOf(name);
  recognised.copy(typeName.data(), recognised.size());

  // The name is judged only once the file is known to exist.
  if (!file.open(path.data())) reportUnopenable(name);
  file.giveUpAt(std::chrono::steady_clock::now() + kReadWithin);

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

  // DOOR32.SYS: the comm type (0 local, 1 serial, 2 telnet) and the handle of the line the door
  // inherits, instead of a port line.
  std::string commType;
  std::string handle;

  const std::string_view type(typeName.data());
  if (type == kDoor32) {
    commType = nextLine(line);
    handle = nextLine(line);
    // Baud rate, BBS, user record, real name, alias, security level and minutes left; the
    // emulation line after them stands where the other types' graphics-mode line does.
    skipLines(7);
  } else if (type == kDoorSys) {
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

  if (type == kDoor32) {
    decodeCommType(commType, handle);
    return;
  }
  if (portCharacter == '0') {
    port = kLocalPort;
  } else if (portCharacter >= '1' && portCharacter <= '8') {
    port = static_cast<PortIndex>(portCharacter - '1');
  } else {
    reportUnsupportedPort();
  }
}

void KovProgType::decodeCommType(std::string_view commTypeLine, std::string_view handleLine) {
  const std::int64_t commType = leadingNumber(commTypeLine);
  if (commType == 0) {
    port = kLocalPort;
    return;
  }
  // Said on standard error, where the sysop looks: behind a BBS that runs its doors on the
  // caller's pty, standard output is the caller's screen.
  if (commType != 1 && commType != 2) {
    platform::failWithError("DOOR32.SYS: comm type \"" + std::string(commTypeLine) +
                            "\" is not one the door can use (0 local, 1 serial, 2 telnet).");
  }
  const std::int64_t handle = leadingNumber(handleLine);
  // A number the system's handles cannot hold names none the BBS can have left open either.
  if (handle < 0 || !std::in_range<platform::Handle>(handle)) {
    platform::failWithError("DOOR32.SYS: handle \"" + std::string(handleLine) +
                            "\" is no descriptor a BBS can have left open for the door.");
  }
  port = 0;
  // Whatever the transport, the line is COM1, behind the handle the BBS left open; on a telnet
  // connection the door writes straight to the caller, so its 0xFF bytes must be doubled.
  platform::offerInheritedLine(port, static_cast<platform::Handle>(handle), commType == 2);
}

std::string_view KovProgType::nextLine(platform::LineBuffer& line) {
  if (!file.readLine(line)) {
    if (file.timedOut()) reportUnopenable(path.data());
    platform::writeErr(kUnexpectedEnd);
    platform::exitProcess(1);
  }
  // An empty line counts as a line; only a line that cleaning empties is skipped.
  if (line[0] == '\0') return {};
  cleanLine(line);
  while (line[0] == '\0') {
    if (!file.readLine(line)) {
      if (file.timedOut()) reportUnopenable(path.data());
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
