#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/buffer_sizes.h"
#include "platform/handle.h"

namespace platform {

/// The longest piece of a line one read stores.
inline constexpr std::size_t kLineCapacity = 131;

/// One line as read: at most kLineCapacity characters and a terminator.
using LineBuffer = std::array<char, kLineCapacity + 1>;

/// A file opened read-only in DOS text mode: every carriage return is dropped as it is read,
/// and a Ctrl-Z byte ends the file. Read errors end it too, and are told by failed().
///
/// A source that can keep the reader waiting (a FIFO, a pipe, a terminal) is waited on in steps
/// of kWaitStepMs; between them, and whenever a signal cuts a wait short, the reader calls what
/// whileWaiting() gave it, which may end the run. Opening such a source never waits for its
/// writer; giveUpAt() bounds how long it may keep the reader waiting.
class TextFile {
 public:
  /// How long one wait for a slow source lasts before the idle call comes again.
  static constexpr int kWaitStepMs = 250;

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  /// Opens path for reading; when nothing has exactly that name, a file whose name differs
  /// only in letter case, as findCaseVariant chooses it. False when it cannot be opened; a
  /// directory cannot.
  bool open(const char* path);
  /// Closes the file; closing a closed file does nothing.
  void close();
  /// What to do while the source has nothing to give: called once as a wait begins, then after
  /// every kWaitStepMs of it, and after a signal interrupts it. With none, the reader simply
  /// waits, as a blocking read does.
  void whileWaiting(std::function<void()> idle) { idle_ = std::move(idle); }
  /// A source still keeping the reader waiting at deadline ends there, as a failed read, and
  /// timedOut() tells. A file on disk never waits, and is read to its end whatever the time.
  void giveUpAt(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  /// Stores the characters up to the next line feed, which is consumed and not stored, or stops
  /// after kLineCapacity characters and leaves the rest of the line for the next read. The
  /// stored characters are terminated. False when nothing was stored because the file ended; a
  /// lone line feed is a successful read of an empty line.
  /// A read that fails stores nothing and ends the file.
  bool readLine(LineBuffer& line);
  /// Reads as readLine does and gives what the line shows: its characters up to the first NUL,
  /// if it holds one (the rest of that piece is dropped). Mostly text points into the file's
  /// own buffer, with nothing copied; it stays valid until the next read, open or close.
  bool readLineText(std::string_view& text);
  /// True once a read failed for a reason other than a signal (an I/O error, a file that cannot
  /// be read from where it was opened, a deadline passed).
  [[nodiscard]] bool failed() const { return failed_; }
  /// True once the file ended because the deadline giveUpAt() set had passed.
  [[nodiscard]] bool timedOut() const { return timedOut_; }

 private:
  /// A line read by the text-mode rules in every case: in pieces, across a refill, at the end of
  /// the file.
  bool readPieces(LineBuffer& line);
  /// Makes file, just opened by the system's open(), the one read from now on, from its start;
  /// canWait as open() found the source. Returns true, as open() then does.
  bool adopt(Handle file, bool canWait) {
    file_ = file;
    canWait_ = canWait;
    ended_ = false;
    failed_ = false;
    timedOut_ = false;
    position_ = length_ = 0;
    return true;
  }
  /// Reads more of the file once the buffer is used up; false once the file has ended.
  bool refill();
  /// Returns true once the source has something to give, has ended or has failed; false once
  /// the deadline has passed without that.
  bool awaitData();
  /// How long a poll that would wait waitMs (negative: without end) may wait for the deadline.
  [[nodiscard]] int boundedWait(int waitMs) const;

  Handle file_ = kNoHandle;
  bool canWait_ = false;  // a source that may keep a reader waiting, so it is polled first
  // Where the next read of a file on disk starts, on a system whose waitable reads keep no file
  // position of their own (Windows' overlapped reads).
  std::uint64_t readAt_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool timedOut_ = false;
  std::function<void()> idle_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  // A screen in one read, a long text in few: as cat does, the reads stay a small part of the
  // system calls per kilobyte. Left uninitialised: only what a read stored is ever looked at.
  std::array<char, buffer_sizes::kTextFile> buffer_;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  LineBuffer piece_;  // readLineText's line when it does not lie whole in the buffer
};

}  // namespace platform
