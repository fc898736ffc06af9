// brivet-try's parts: what the sysop asked for (options.cpp), the door entry the BBS makes of it
// (entry.cpp), the BBS's side of its launch (session_posix.cpp), and what brivet-try shows of
// the run (report.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/child_posix.h"
#include "platform/cp437.h"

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

/// The styles' names on brivet-try's command line, in Style's order.
inline constexpr std::array<const char*, 4> kStyleNames = {"handle", "pty", "tcp", "unix"};

struct Outcome {
  std::string startError;  ///< why the command could not be started; the rest is then unset
  launcher::Exit exit;     ///< killed: after its seconds, or when brivet-try was told to stop
  int stoppedBy = 0;       ///< the signal that told brivet-try to stop, when one did
  std::chrono::steady_clock::duration took{};
  bool connected = false;       ///< tcp and unix: the door connected back
  std::uint64_t leftInPty = 0;  ///< pty: what the door left unread there when it exited, lost
  std::uint64_t outBytes = 0;   ///< the door's standard output, when it is not the caller's line
  std::string errText;          ///< its standard error, when that is not the line
  [[nodiscard]] bool succeeded() const { return exit.status == 0 && !exit.killed; }
};

/// The BBS's side of one launch: a fresh node folder $TMPDIR/brivet-try-XXXXXX/nodeN (TMPDIR
/// unset: /tmp), kept; and the caller's connection in a style, open before the command starts so
/// that its address can go on the command line: a socket pair (handle), a pty, or a socket the
/// door connects back to, on a loopback port (tcp) or in the node folder (unix; then removed).
class Session {
 public:
  Session(Style style, int node);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  /// Why the folder or the connection could not be made; empty when they are.
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& nodeFolder() const { return nodeFolder_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& socketPath() const { return socketPath_; }

  /// Runs argv in the node folder as the BBS would (in the handle style with the socket on
  /// descriptor handle), passing each piece of what the caller receives to toCaller as it
  /// arrives, and returns when it has ended: killed, if it outlasted seconds. Once only.
  Outcome run(const std::vector<std::string>& argv, int handle, int seconds,
              const std::function<void(std::string_view)>& toCaller);

 private:
  Style style_;
  std::string nodeFolder_;
  int caller_ = -1;    // what brivet-try reads as the caller (tcp, unix: once accepted)
  int door_ = -1;      // handle: the socket's other end; pty: the slave
  int listener_ = -1;  // tcp, unix
  int port_ = 0;
  std::string socketPath_;
  std::string error_;
};

/// The door entry as the BBS runs it, and what the placeholders stand for in it; an empty
/// optional has no value in the style.
struct Entry {
  std::vector<std::string> argv;  ///< the command as it is started
  std::string error;              ///< why there is none
  std::string nodeFolder;
  std::string dropFilePath;
  std::string dropFileName;
  int node = 1;
  std::optional<int> fd;    ///< the socket's descriptor number (handle style)
  std::optional<int> port;  ///< the loopback port (tcp style)
  std::string socketPath;   ///< the Unix-domain socket (unix style)
};

/// Writes the drop file in the session's node folder (the one options give, or a sample of what
/// BBS packages write for a remote caller) and makes the command: ENiGMA's {dropFilePath}
/// {dropFile} {node} {srvPort} {fd} and WWIV's %R %D %E %H %Z %N %I %% filled in, anything else
/// ({other}, %X) left as the BBSes leave it; Magicka's arguments after it; a shell line under the
/// shell.
Entry entryFor(const Options& options, const Session& session);

/// The regular files under a folder by their paths in it: their sizes and write times.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>;

/// What brivet-try shows of a run. Made before the command starts, it takes the files of the
/// node folder (all the way down) and of the folder brivet-try runs in (its top level) as they
/// are, and then shows the caller's bytes on standard output as they come.
class Report {
 public:
  Report(const Options& options, const std::string& nodeFolder);

  /// Shows bytes as the caller's terminal draws them (in UTF-8 on a terminal whose locale is, a
  /// 0xFF the door doubled on a raw telnet connection once), and counts their 0xFF bytes.
  void take(std::string_view bytes);

  /// What brivet-try says once the door has ended: the door's standard error, then how it ended
  /// and where what it wrote went on one line, and, when it did not end with status 0, the last
  /// lines it added to files in the two folders (the door's messages, when a recipe logs them).
  std::string summaryOf(const Outcome& outcome);

 private:
  void show(std::string_view bytes);
  /// "2 0xFF, each doubled", "no 0xFF", "3 0xFF: 1 doubled, 2 single", "4 0xFF as raw bytes...".
  [[nodiscard]] std::string ffSummary() const;

  Options options_;
  bool telnet_;
  bool utf8_;
  bool heldFf_ = false;
  std::uint64_t doubled_ = 0;
  std::uint64_t single_ = 0;
  std::uint64_t received_ = 0;  // doubled 0xFF twice
  platform::Cp437ToUtf8 translation_;
  std::filesystem::path node_;
  std::filesystem::path here_;
  Snapshot nodeFiles_;
  Snapshot hereFiles_;
};

}  // namespace brivet_try
