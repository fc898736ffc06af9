#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "link/port_index.h"
#include "platform/text_file.h"

/// Reads the caller's port from a DOOR.SYS, DORINFO1.DEF or DOOR32.SYS drop file, telling them
/// apart by the file's name. For DOOR32.SYS the port is COM1 (or local), and the handle it names
/// is offered to the FOSSIL driver as the line behind COM1. All the work is done in the
/// constructor; every failure writes its message and ends the run with status 1, so a constructed
/// object always holds a valid port.
class KovProgType {
 public:
  /// The longest drop-file path kept, as the -D option allows.
  static constexpr std::size_t kPathCapacity = 131;
  /// A drop file that a FIFO or a device keeps from being read for this long, from its
  /// opening, is one that cannot be opened: the BBS waits on the door, and the caller with it.
  static constexpr std::chrono::seconds kReadWithin{5};

  /// Reads the port from the drop file at dropFilePath. A path longer than kPathCapacity is
  /// reported as a file that cannot be opened, naming the whole path.
  explicit KovProgType(const char* dropFilePath);

  /// 0..7 for COM1..COM8, kLocalPort for COM0.
  PortIndex port = kLocalPort;

  /// The type the door reads the drop file at path as, told by its name alone: "door.sys",
  /// "dorinfo1.def", "door32.sys", or empty for a name of none of them.
  static std::string_view typeOf(std::string_view path);

 private:
  /// Recognises the type, reads the lines of that type, closes the file, decodes the port.
  void parse();
  /// The next line that counts, cleaned; ends the run when the file ends before one.
  std::string_view nextLine(platform::LineBuffer& line);
  /// Sets port from a DOOR32.SYS comm type and handle, as their lines read; one the door cannot
  /// use ends the run with status 1 and a message on standard error that names it.
  void decodeCommType(std::string_view commTypeLine, std::string_view handleLine);
  /// Cuts line at its first carriage return, line feed or semicolon, and turns the spaces
  /// before that point into underscores.
  static void cleanLine(platform::LineBuffer& line);

  std::array<char, kPathCapacity + 1> path{};
  /// Empty, "door.sys", "dorinfo1.def" or "door32.sys".
  std::array<char, 13> typeName{};
  platform::TextFile file;
};
