#pragma once

#include <array>
#include <cstddef>

namespace platform {

/// The longest piece of a line one read stores.
inline constexpr std::size_t kLineCapacity = 131;

/// One line as read: at most kLineCapacity characters and a terminator.
using LineBuffer = std::array<char, kLineCapacity + 1>;

/// A file opened read-only in DOS text mode: every carriage return is dropped as it is read,
/// and a Ctrl-Z byte ends the file. Read errors end it too.
class TextFile {
 public:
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

  /// Stores the characters up to the next line feed, which is consumed and not stored, or stops
  /// after kLineCapacity characters and leaves the rest of the line for the next read. The
  /// stored characters are terminated. False when nothing was stored because the file ended; a
  /// lone line feed is a successful read of an empty line.
  bool readLine(LineBuffer& line);

 private:
  /// Reads more of the file once the buffer is used up; false once the file has ended.
  bool refill();

  int fd_ = -1;
  bool ended_ = false;
  std::array<char, 8192> buffer_{};  // as stdio reads: a few reads for a whole screen
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

}  // namespace platform
