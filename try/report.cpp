#include "try/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/fd_io.h"

namespace brivet_try {

namespace fs = std::filesystem;

namespace {

constexpr int kStandardOutput = 1;
constexpr char kFf = '\xFF';

// Files bigger than this are described by their size rather than read for their lines.
constexpr std::uintmax_t kLinesUpTo = 16U << 20U;

// The lines of each file a failed door's messages are shown from: the message that says why
// comes last.
constexpr std::size_t kLastMessages = 5;

std::string plural(std::uintmax_t n, const char* one, const char* many) {
  return withThousands(n) + " " + (n == 1 ? one : many);
}

std::string bytes(std::uint64_t n) { return plural(n, "byte", "bytes"); }

std::string describe(const fs::path& file, std::uintmax_t size) {
  if (size == 0) return "empty";
  if (size > kLinesUpTo) return plural(size, "byte", "bytes");
  std::ifstream in(file, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto lines = static_cast<std::uintmax_t>(std::ranges::count(content, '\n'));
  if (!content.empty() && content.back() != '\n') ++lines;
  return plural(lines, "line", "lines");
}

std::string endingOf(const Outcome& outcome, int seconds) {
  if (outcome.stoppedBy != 0) {
    return std::string("brivet-try was told to stop (") + ::strsignal(outcome.stoppedBy) +
           ") and ended the door";
  }
  if (outcome.killed) {
    std::string said =
        "the door was still running after " + std::to_string(seconds) + " s and was killed";
    if (outcome.signal != 0) said += std::string(" (") + ::strsignal(outcome.signal) + ")";
    if (outcome.status >= 0)
      said += " (it ended with status " + std::to_string(outcome.status) + ")";
    return said;
  }
  if (outcome.signal != 0) {
    return "the door was ended by signal " + std::to_string(outcome.signal) + " (" +
           ::strsignal(outcome.signal) + ")";
  }
  return "the door ended with status " + std::to_string(outcome.status);
}

}  // namespace

void CallerView::take(std::string_view bytes) {
  if (!telnet_) {
    show(bytes);
    return;
  }
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    if (heldFf_) {
      heldFf_ = false;
      shown += kFf;
      if (c == kFf) {
        ++doubled_;
        continue;
      }
      ++single_;
    }
    if (c == kFf) {
      heldFf_ = true;
    } else {
      shown += c;
    }
  }
  show(shown);
}

void CallerView::finish() {
  if (!heldFf_) return;
  heldFf_ = false;
  ++single_;
  show(std::string_view(&kFf, 1));
}

void CallerView::show(std::string_view bytes) {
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

std::string CallerView::ffSummary() const {
  const std::uint64_t all = doubled_ + single_;
  if (all == 0) return "no 0xFF";
  std::string count = withThousands(all) + " 0xFF";
  if (!telnet_) return count;
  if (single_ == 0) return count + (all == 1 ? ", doubled" : ", each doubled");
  if (doubled_ == 0) return count + (all == 1 ? ", single" : ", each single");
  return count + ": " + withThousands(doubled_) + " doubled, " + withThousands(single_) + " single";
}

FolderWatch::FolderWatch(fs::path folder, bool recursive)
    : folder_(std::move(folder)), recursive_(recursive), before_(snapshot()), after_(before_) {}

FolderWatch::Snapshot FolderWatch::snapshot() const {
  Snapshot files;
  std::error_code fault;
  const auto walk = [&](auto it) {
    for (decltype(it) end; !fault && it != end; it.increment(fault)) {
      // A file another process removes as the folder is read is left out.
      std::error_code gone;
      if (!it->is_regular_file(gone)) continue;
      FileState state;
      state.size = it->file_size(gone);
      if (!gone) state.written = it->last_write_time(gone);
      if (!gone) files[it->path().lexically_relative(folder_).string()] = state;
    }
  };
  if (recursive_) {
    walk(fs::recursive_directory_iterator(folder_, fault));
  } else {
    walk(fs::directory_iterator(folder_, fault));
  }
  return files;
}

std::string FolderWatch::changes() const {
  std::string text;
  const auto add = [&](const std::string& change) { text += (text.empty() ? "" : ", ") + change; };
  for (const auto& [name, state] : after_) {
    const auto old = before_.find(name);
    if (old == before_.end()) {
      add(name + " (" + describe(folder_ / name, state.size) + ")");
    } else if (old->second.size != state.size || old->second.written != state.written) {
      add(name + " (changed, " + describe(folder_ / name, state.size) + ")");
    }
  }
  for (const auto& [name, state] : before_) {
    if (!after_.contains(name)) add(name + " removed");
  }
  return text;
}

std::string FolderWatch::linesAdded(std::size_t count) const {
  std::string text;
  for (const auto& [name, state] : after_) {
    const auto old = before_.find(name);
    const bool existed = old != before_.end();
    if (state.size > kLinesUpTo ||
        (existed && old->second.size == state.size && old->second.written == state.written)) {
      continue;
    }
    // What a log gained; all of a file that is new, or was written over shorter.
    std::ifstream in(folder_ / name, std::ios::binary);
    if (existed && old->second.size <= state.size) {
      in.seekg(static_cast<std::streamoff>(old->second.size));
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      std::erase(line, '\r');
      if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    }
    if (lines.empty()) continue;
    text += "brivet-try: the door's last messages, in " + (folder_ / name).string() + ":\n";
    for (std::size_t i = lines.size() - std::min(lines.size(), count); i < lines.size(); ++i) {
      text += "  " + lines[i] + "\n";
    }
  }
  return text;
}

std::string shellQuoted(const std::vector<std::string>& words) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./=:,+%@{}";
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string summaryOf(const Options& options, const Outcome& outcome, const CallerView& view,
                      const FolderWatch& node, const FolderWatch* here) {
  std::string summary = "brivet-try: " + endingOf(outcome, options.seconds) + " after " +
                        inSeconds(outcome.took) + " s; ";
  if ((options.style == Style::tcp || options.style == Style::unixSocket) && !outcome.connected) {
    summary += "it never connected back; ";
  }
  summary += "the caller got " + bytes(outcome.callerBytes) + " (" + view.ffSummary() + "); ";
  if (view.lostOnTelnet()) {
    summary +=
        "a telnet caller takes a single 0xFF and the byte after it for a command: the door "
        "must double each (the recipes' telnet); ";
  }
  if (options.style == Style::pty) {
    summary += "the door's standard output and error: the pty, the caller's line; ";
  } else {
    summary += "the door's standard output: " + bytes(outcome.outBytes) +
               ", standard error: " + bytes(outcome.errBytes) + "; ";
  }
  const std::string inNode = node.changes();
  summary += inNode.empty() ? "nothing written in the node folder"
                            : "files written in the node folder: " + inNode;
  const std::string inHere = here != nullptr ? here->changes() : "";
  if (!inHere.empty())
    summary += "; in the working folder " + here->folder().string() + ": " + inHere;
  summary += "\n";
  // The door says what went wrong on standard error, which brivet-try has shown above when it
  // got it, and which the recipes send to a log.
  if (outcome.status != 0 || outcome.signal != 0 || outcome.killed) {
    summary += node.linesAdded(kLastMessages);
    if (here != nullptr) summary += here->linesAdded(kLastMessages);
  }
  return summary;
}

std::string withThousands(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string inSeconds(std::chrono::steady_clock::duration took) {
  const auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

}  // namespace brivet_try
