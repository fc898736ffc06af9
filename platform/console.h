#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/cp437.h"

namespace platform {

/// The two console handles the door writes to.
enum class Stream { out, err };

/// Raw console handles, below the text-mode rules. The program uses file descriptors 1 and 2;
/// tests record the bytes instead.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  /// Writes the bytes as they are; a handle that cannot be written drops them (there is nowhere
  /// left to report that to).
  virtual void write(Stream stream, std::string_view bytes) = 0;
  /// True when standard output is an interactive terminal.
  virtual bool outputIsTerminal() = 0;
  /// True once a write to standard output has failed: its reader has gone.
  virtual bool outputLost() { return false; }
  /// True when the local echo is to be drawn in UTF-8, as a CP437 screen would show it.
  virtual bool echoInUtf8() { return false; }
};

/// Standard output and standard error as DOS text-mode handles: a carriage return goes before
/// every line feed. Standard error is written at once, after pending standard output; standard
/// output is written at once to a terminal, else kept in a 512-byte buffer that is flushed when
/// full and at normal exit. On a local screen that speaks UTF-8 the echo is translated from
/// CP437 first.
class Console {
 public:
  explicit Console(ConsoleDevice& device);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// Writes text to standard output (the local echo).
  void writeOut(std::string_view text);
  /// Flushes pending standard output, then writes text to standard error.
  void writeErr(std::string_view text);
  /// Writes whatever standard output still holds.
  void flush();
  /// Clears the local screen and homes the cursor when standard output is a terminal; writes
  /// nothing when it is redirected, so a captured echo holds only what the caller was sent.
  void clearScreen();
  /// True once standard output could not be written; what was echoed since is lost.
  bool outputLost() { return device_.outputLost(); }

 private:
  static constexpr std::size_t kBufferSize = 512;
  struct Buffer {
    std::array<char, kBufferSize> bytes{};
    std::size_t used = 0;
  };

  bool outputIsTerminal();
  bool echoInUtf8();
  void put(Stream stream, Buffer& buffer, std::string_view text);
  /// Copies bytes into buffer as they are, writing it out whenever it fills.
  void append(Stream stream, Buffer& buffer, std::string_view bytes);
  void drain(Stream stream, Buffer& buffer);

  ConsoleDevice& device_;
  Buffer out_;
  Buffer err_;
  int terminal_ = -1;  // unknown until first asked; the answer cannot change during a run
  int utf8_ = -1;      // the same
  Cp437ToUtf8 translator_;
};

/// The device behind file descriptors 1 and 2.
ConsoleDevice& processConsoleDevice();

/// The console of this process. Bound to file descriptors 1 and 2 unless a test bound another
/// device.
Console& console();

/// Rebinds console() to device, with empty buffers; nullptr returns to the process's own
/// handles. For tests.
void bindConsole(ConsoleDevice* device);

/// Shorthands for console().writeOut and console().writeErr.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace platform
