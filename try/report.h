// What brivet-try shows: the caller's bytes as the caller's terminal draws them, what it runs,
// and the summary of how the door ended and where everything it wrote went.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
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

 private:
  void show(std::string_view bytes);

  bool telnet_;
  bool utf8_;
  bool heldFf_ = false;
  std::uint64_t doubled_ = 0;
  std::uint64_t single_ = 0;
  platform::Cp437ToUtf8 translation_;
};

/// The regular files in a folder, all the way down or only at its top level, as the run found
/// them and as it left them.
class FolderWatch {
 public:
  FolderWatch(std::filesystem::path folder, bool recursive);
  /// Takes the folder as the run left it.
  void lookAgain() { after_ = snapshot(); }

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  /// The files created, changed or removed, e.g. "brivet.log (2 lines), IN_USE.flg removed";
  /// empty when there are none.
  [[nodiscard]] std::string changes() const;
  /// The last lines (blank ones left out) the run added to each file it wrote, below the file's
  /// name: where a launch recipe sends the door's standard error.
  [[nodiscard]] std::string linesAdded(std::size_t count) const;

 private:
  struct FileState {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
  };
  using Snapshot = std::map<std::string, FileState>;
  [[nodiscard]] Snapshot snapshot() const;

  std::filesystem::path folder_;
  bool recursive_;
  Snapshot before_;
  Snapshot after_;
};

/// words as a shell line that runs them, each quoted where the shell would split or expand it.
std::string shellQuoted(const std::vector<std::string>& words);

/// The summary of a run on one line, "brivet-try: the door ended with status 0 after 0.05 s;
/// ..."; when the door did not end with status 0, then its last messages in the files it wrote.
/// here: the folder brivet-try was started in, when it has one.
std::string summaryOf(const Options& options, const Outcome& outcome, const CallerView& view,
                      const FolderWatch& node, const FolderWatch* here);

/// 4321 as "4,321".
std::string withThousands(std::uint64_t number);

/// A duration as seconds to two places, "1.52".
std::string inSeconds(std::chrono::steady_clock::duration took);

}  // namespace brivet_try
