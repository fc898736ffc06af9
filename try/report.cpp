#include "try/report.h"

#include <algorithm>
#include <cstdio>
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

std::string plural(std::uintmax_t n, const char* one, const char* many) {
  return withThousands(n) + " " + (n == 1 ? one : many);
}

std::string describe(const fs::path& file, std::uintmax_t size) {
  if (size == 0) return "empty";
  if (size > kLinesUpTo) return plural(size, "byte", "bytes");
  std::ifstream in(file, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto lines = static_cast<std::uintmax_t>(std::ranges::count(content, '\n'));
  if (!content.empty() && content.back() != '\n') ++lines;
  return plural(lines, "line", "lines");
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

Snapshot snapshotOf(const fs::path& folder, bool recursive) {
  Snapshot files;
  std::error_code fault;
  const auto note = [&](const fs::directory_entry& entry) {
    // A file another process removes as the folder is read is left out.
    std::error_code gone;
    if (!entry.is_regular_file(gone)) return;
    FileState state;
    state.size = entry.file_size(gone);
    if (!gone) state.written = entry.last_write_time(gone);
    if (!gone) files[entry.path().lexically_relative(folder).string()] = state;
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(folder, fault), end; !fault && it != end;
         it.increment(fault)) {
      note(*it);
    }
  } else {
    for (fs::directory_iterator it(folder, fault), end; !fault && it != end; it.increment(fault)) {
      note(*it);
    }
  }
  return files;
}

std::string changesIn(const fs::path& folder, const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changes;
  for (const auto& [name, state] : after) {
    const auto old = before.find(name);
    if (old != before.end() && old->second.size == state.size &&
        old->second.written == state.written) {
      continue;
    }
    changes.push_back(name + " (" + (old == before.end() ? "" : "changed, ") +
                      describe(folder / name, state.size) + ")");
  }
  for (const auto& [name, state] : before) {
    if (!after.contains(name)) changes.push_back(name + " removed");
  }
  std::string text;
  for (const auto& change : changes) text += (text.empty() ? "" : ", ") + change;
  return text;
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
