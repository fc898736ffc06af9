#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/console.h"
#include "platform/fd_io.h"
#include "platform/locale.h"
#include "try/brivet_try.h"

namespace brivet_try {

namespace fs = std::filesystem;

namespace {

constexpr int kStandardOutput = 1;
constexpr char kFf = '\xFF';

constexpr std::uintmax_t kLinesUpTo = 16U << 20U;  // a bigger file is described by its size
constexpr std::size_t kLastMessages = 5;  // a failed door's last lines: the one that says why

// 4321 as "4,321".
std::string withThousands(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string plural(std::uintmax_t n, const char* one, const char* many) {
  return withThousands(n) + " " + (n == 1 ? one : many);
}

std::string bytes(std::uint64_t n) { return plural(n, "byte", "bytes"); }

// A duration as seconds to two places, "1.52".
std::string inSeconds(std::chrono::steady_clock::duration took) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(took).count());
  return text;
}

// The last lines of text with something on them, each on a line of its own below heading.
std::string lastLinesOf(const std::string& text, const std::string& heading) {
  std::deque<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::erase(line, '\r');
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back("  " + line + "\n");
    if (lines.size() > kLastMessages) lines.pop_front();
  }
  std::string shown = lines.empty() ? "" : heading;
  for (const std::string& line : lines) shown += line;
  return shown;
}

std::string endingOf(const Outcome& outcome, int seconds) {
  const launcher::Exit& exit = outcome.exit;
  if (outcome.stoppedBy != 0) {
    return std::string("brivet-try was told to stop (") + ::strsignal(outcome.stoppedBy) +
           ") and ended the door";
  }
  if (exit.killed) {
    std::string said =
        "the door was still running after " + std::to_string(seconds) + " s and was killed";
    if (exit.signal != 0) said += std::string(" (") + ::strsignal(exit.signal) + ")";
    if (exit.status >= 0) said += " (it ended with status " + std::to_string(exit.status) + ")";
    return said;
  }
  if (exit.signal != 0) {
    return "the door was ended by signal " + std::to_string(exit.signal) + " (" +
           ::strsignal(exit.signal) + ")";
  }
  return "the door ended with status " + std::to_string(exit.status);
}

}  // namespace

void Report::take(std::string_view bytes) {
  received_ += bytes.size();
  if (!telnet_) return show(bytes);
  std::string shown;
  for (const char c : bytes) {
    if (!heldFf_) {
      heldFf_ = c == kFf;
      if (!heldFf_) shown += c;
      continue;
    }
    // The byte after a 0xFF says whether the door doubled it.
    heldFf_ = false;
    shown += kFf;
    ++(c == kFf ? doubled_ : single_);
    if (c != kFf) shown += c;
  }
  show(shown);
}
void Report::show(std::string_view bytes) {
  if (!telnet_) single_ += static_cast<std::uint64_t>(std::ranges::count(bytes, kFf));
  if (!utf8_) {
    (void)platform::writeAll(kStandardOutput, bytes.data(), bytes.size());
    return;
  }
  char buffer[4096 * platform::Cp437ToUtf8::kMaxExpansion];
  while (!bytes.empty()) {
    const std::size_t n = translation_.translate(bytes, buffer);
    (void)platform::writeAll(kStandardOutput, buffer, n);
  }
}

std::string Report::ffSummary() const {
  const std::uint64_t all = doubled_ + single_;
  if (all == 0) return "no 0xFF";
  std::string count = withThousands(all) + " 0xFF";
  // Off a raw telnet connection nothing tells a door's doubling from two 0xFF of the text.
  if (!telnet_) return count + " as raw bytes: a doubled one counts twice";
  if (single_ == 0) return count + (all == 1 ? ", doubled" : ", each doubled");
  if (doubled_ == 0) return count + (all == 1 ? ", single" : ", each single");
  return count + ": " + withThousands(doubled_) + " doubled, " + withThousands(single_) + " single";
}

namespace {

Snapshot snapshotOf(const fs::path& folder, bool recursive) {
  Snapshot files;
  std::error_code fault;
  const auto walk = [&](auto it) {
    for (decltype(it) end; !fault && it != end; it.increment(fault)) {
      // Left out: a file removed as the folder is read, and brivet-try's own output sent there.
      std::error_code gone;
      const bool ours =
          fs::equivalent(*it, "/dev/stdout", gone) || fs::equivalent(*it, "/dev/stderr", gone);
      if (!it->is_regular_file(gone) || ours) continue;
      const std::uintmax_t size = it->file_size(gone);
      const fs::file_time_type written = gone ? fs::file_time_type{} : it->last_write_time(gone);
      if (!gone) files[it->path().lexically_relative(folder).string()] = {size, written};
    }
    return files;
  };
  if (recursive) return walk(fs::recursive_directory_iterator(folder, fault));
  return walk(fs::directory_iterator(folder, fault));
}

// What a run did to the files of folder, as "brivet.log (2 lines), IN_USE.flg removed"; and
// below the path of each file it wrote, the last lines it added (blank ones left out): where a
// launch recipe sends the door's standard error.
std::string writtenIn(const fs::path& folder, const Snapshot& before, const Snapshot& after,
                      std::string& lastLines) {
  std::string changes;
  const auto note = [&](const std::string& name, std::string_view what, std::string_view more) {
    changes.append(changes.empty() ? "" : ", ").append(name).append(what).append(more);
  };
  for (const auto& [name, state] : after) {
    const auto old = before.find(name);
    const bool existed = old != before.end();
    if (existed && old->second == state) continue;
    const std::string_view opening = existed ? " (changed, " : " (";
    if (state.first == 0 || state.first > kLinesUpTo) {
      note(name, opening, (state.first == 0 ? "empty" : bytes(state.first)) + ")");
      continue;
    }
    std::ifstream in(folder / name, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto lines = static_cast<std::uintmax_t>(std::ranges::count(text, '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    note(name, opening, plural(lines, "line", "lines") + ")");
    // What a log gained; all of a file that is new, or was written over shorter.
    const std::uintmax_t from = existed && old->second.first <= text.size() ? old->second.first : 0;
    lastLines +=
        lastLinesOf(text.substr(static_cast<std::size_t>(from)),
                    "brivet-try: the door's last messages, in " + (folder / name).string() + ":\n");
  }
  for (const auto& [name, state] : before) {
    if (!after.contains(name)) note(name, " removed", "");
  }
  return changes;
}

}  // namespace

Report::Report(const Options& options, const std::string& nodeFolder)
    : options_(options),
      telnet_(options.style == Style::handle),
      utf8_(platform::processConsoleDevice().outputIsTerminal() && platform::localeCharsetIsUtf8()),
      node_(nodeFolder),
      nodeFiles_(snapshotOf(node_, true)) {
  std::error_code ignored;
  here_ = fs::current_path(ignored);
  hereFiles_ = snapshotOf(here_, false);
}

std::string Report::summaryOf(const Outcome& outcome) {
  if (heldFf_) {
    // A 0xFF still held back at the end is a single one.
    heldFf_ = false;
    ++single_;
    show(std::string_view(&kFf, 1));
  }
  std::string lastLines;
  const std::string inNode = writtenIn(node_, nodeFiles_, snapshotOf(node_, true), lastLines);
  const std::string inHere = writtenIn(here_, hereFiles_, snapshotOf(here_, false), lastLines);
  std::string said;
  if (!outcome.errText.empty()) {
    said = "brivet-try: the door's standard error:\n" + outcome.errText;
    if (outcome.errText.back() != '\n') said += "\n";
  }
  said += "brivet-try: " + endingOf(outcome, options_.seconds) + " after " +
          inSeconds(outcome.took) + " s; ";
  const bool connectsBack = options_.style == Style::tcp || options_.style == Style::unixSocket;
  if (connectsBack && !outcome.connected) said += "it never connected back; ";
  said += "the caller got " + bytes(received_) + " (" + ffSummary() + "); ";
  if (telnet_ && single_ > 0) {
    said +=
        "a telnet caller takes a single 0xFF and the byte after it for a command: the door "
        "must double each (the recipes' telnet); ";
  }
  if (outcome.leftInPty > 0) {
    said += bytes(outcome.leftInPty) +
            " were left in the pty at the door's exit, which a BBS "
            "that stops relaying then (ENiGMA, WWIV's STDIO) never sends: a longer -W keeps them; ";
  }
  if (outcome.connected) {
    said += "behind WWIV's listen modes, which relay about 10 KB/s, these bytes take " +
            inSeconds(std::chrono::milliseconds(received_ * 100 / 1024)) +
            " s, and WWIV ends the door with SIGKILL once it shuts its side; ";
  }
  said += options_.style == Style::pty
              ? "the door's standard output and error: the pty, the caller's line; "
              : "the door's standard output: " + bytes(outcome.outBytes) +
                    ", standard error: " + bytes(outcome.errText.size()) + "; ";
  said += inNode.empty() ? "nothing written in the node folder"
                         : "files written in the node folder: " + inNode;
  if (!inHere.empty()) said += "; in the working folder " + here_.string() + ": " + inHere;
  said += "\n";
  // What the door said on standard error is above; the recipes send it to a log.
  if (!outcome.succeeded()) said += lastLines;
  return said;
}

}  // namespace brivet_try
