// What brivet-try shows: the caller's bytes as the caller's terminal draws them, what it runs,
// and the summary of how the door ended and where everything it wrote went.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "try/options.h"
#include "try/session.h"

namespace brivet_try {

/// Shows the caller's bytes on standard output, and counts their 0xFF bytes. On a raw telnet
/// connection each 0xFF the door means arrives doubled, and is shown once.
class CallerView {
 public:
  CallerView(bool telnet, bool utf8) : telnet_(telnet), utf8_(utf8) {}
  void take(std::string_view bytes);
  /// Shows a 0xFF still held back at the end.
  void finish();

  /// "2 0xFF, each doubled", "no 0xFF", "3 0xFF: 1 doubled, 2 single", "4 0xFF".
  [[nodiscard]] std::string ffSummary() const;
  /// Single 0xFF bytes on a telnet connection, which a telnet caller takes for commands.
  [[nodiscard]] bool lostOnTelnet() const { return telnet_ && single_ > 0; }
  /// All the bytes the caller got, doubled ones twice.
  [[nodiscard]] std::uint64_t received() const { return received_; }

 private:
  void show(std::string_view bytes);

  bool telnet_;
  bool utf8_;
  bool heldFf_ = false;
  std::uint64_t doubled_ = 0;
  std::uint64_t single_ = 0;
  std::uint64_t received_ = 0;
  platform::Cp437ToUtf8 translation_;
};

/// The regular files under a folder by their paths in it: their sizes and write times.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>;
/// All the way down, or only its top level.
Snapshot snapshotOf(const std::filesystem::path& folder, bool recursive);

/// What a run did to the files of a folder.
struct Written {
  std::string changes;  ///< "brivet.log (2 lines), IN_USE.flg removed"; empty for nothing
  /// The last lines (blank ones left out) it added to each file, below the file's path: where a
  /// launch recipe sends the door's standard error.
  std::string lastLines;
};
Written writtenIn(const std::filesystem::path& folder, const Snapshot& before,
                  const Snapshot& after);

/// What brivet-try says once the door has ended: the door's standard error, then how it ended
/// and where what it wrote went on a line, and, when it did not end with status 0, the last
/// lines it added to files (what the door said, when a recipe logs it). here: the folder
/// brivet-try was started in.
std::string summaryOf(const Options& options, const Outcome& outcome, const CallerView& view,
                      const Written& inNode, const Written& inHere, const std::string& here);

}  // namespace brivet_try
