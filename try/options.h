// What brivet-try was asked to do, read from its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brivet_try {

/// How the door reaches its caller, as the BBS packages launch it.
enum class Style { handle, pty, tcp, unixSocket };

/// The drop files a sample can be written as.
enum class DropType { doorSys, dorinfo, door32 };

struct Options {
  Style style = Style::handle;
  std::optional<DropType> type;  ///< the sample to write, when --type named one
  std::string dropFile;          ///< given by --dropfile; empty: write a sample
  int node = 1;
  bool magicka = false;
  int seconds = 30;
  bool shell = false;                ///< command holds the one line for the shell
  std::vector<std::string> command;  ///< COMMAND and its ARGs, or the shell line
  bool help = false;
};

/// Reads the command line into options (options.help for --help); why it is refused, or empty.
std::string parseOptions(const std::vector<std::string>& arguments, Options& options);

/// The usage text, for --help on standard output and after a refusal on standard error.
std::string usageText();

/// The drop file's name as BBS packages write it: DOOR.SYS, DORINFO1.DEF, DOOR32.SYS.
std::string dropFileName(DropType type);

/// The name of style on brivet-try's command line: "handle", "pty", "tcp", "unix".
std::string styleName(Style style);

}  // namespace brivet_try
