// What brivet-try shows: the caller's bytes as the caller's terminal draws them, and the
// summary of where everything the door wrote went.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/cp437.h"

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

struct FileState {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written;
};
/// The regular files under folder by their paths relative to it, all the way down or only the
/// top level.
using Snapshot = std::map<std::string, FileState>;
Snapshot snapshotOf(const std::filesystem::path& folder, bool recursive);

/// The files created, changed or removed between two snapshots of folder, e.g.
/// "brivet.log (2 lines), IN_USE.flg removed"; empty when there are none.
std::string changesIn(const std::filesystem::path& folder, const Snapshot& before,
                      const Snapshot& after);

/// 4321 as "4,321".
std::string withThousands(std::uint64_t number);

/// A duration as seconds to two places, "1.52".
std::string inSeconds(std::chrono::steady_clock::duration took);

}  // namespace brivet_try
