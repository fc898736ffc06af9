#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/buffer_sizes.h"
#include "platform/cp437.h"
#include "platform/handle.h"

namespace platform {

/// The two console handles the door writes to.
enum class Stream { out, err };

/// Which console handles are the caller's line.
struct HandlesOnLine {
  bool out = false;
  bool err = false;
};

/// Raw console handles, below the text-mode rules. The program uses file descriptors 1 and 2;
/// tests record the bytes instead.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  /// Writes the bytes as they are, waiting as long as the handle makes it wait; a handle that
  /// cannot be written drops them (there is nowhere left to report that to).
  virtual void write(Stream stream, std::string_view bytes) = 0;
  /// Writes what the handle takes now, without waiting, and returns how many bytes that was.
  /// Bytes a handle cannot be written at all count as taken: they are dropped. A device whose
  /// handles never make a writer wait need not override it.
  virtual std::size_t writeWithoutWaiting(Stream stream, std::string_view bytes) {
    write(stream, bytes);
    return bytes.size();
  }
  /// True when standard output is an interactive terminal.
  virtual bool outputIsTerminal() = 0;
  /// True once a write to standard output has failed: its reader has gone.
  virtual bool outputLost() { return false; }
  /// Why standard output was lost: empty when it was closed (its reader gone, or closed at the
  /// start), else what its failed write said ("No space left on device").
  virtual std::string outputLostReason() { return {}; }
  /// True when the local echo is to be drawn in UTF-8, as a CP437 screen would show it.
  virtual bool echoInUtf8() { return false; }
  /// True when standard output takes every write whole, at once and without fail, and keeps
  /// none of it: writing the echo there or not cannot be told apart.
  virtual bool outputDiscarded() { return false; }
  /// Which handles are the line open as line: the same open file, the same socket or the same
  /// tty, however each was opened. What is written to them reaches the caller.
  virtual HandlesOnLine handlesOnLine(Handle /*line*/) { return {}; }
  /// Clears the local screen by the system's own means, whatever standard output is, and returns
  /// true; false where the system has none, and the screen is standard output's terminal.
  virtual bool clearScreen() { return false; }
};

/// Standard output and standard error as DOS text-mode handles: a carriage return goes before
/// every line feed. Standard error is written at once, after pending standard output; standard
/// output is written at once to a terminal, else gathered into writes of kGatherSize bytes and
/// flushed when that much is pending, when asked, and at normal exit. On a local screen that
/// speaks UTF-8 the echo is translated from CP437 first. On the null device, where nothing is
/// kept and no write fails, the echo is not written at all; nor is anything on a handle that is
/// the caller's line (see keepOffLine).
///
/// Once neverWait() is called no handle makes the door wait: what a handle does not take at once
/// is kept, in order, and offered again at the next write; past a bounded backlog it is dropped.
class Console {
 public:
  explicit Console(ConsoleDevice& device);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// Writes text to standard output (the local echo).
  void writeOut(std::string_view text) {
    // The usual echo, a line into a redirected screen, is copied and nothing more: it cannot
    // fill the buffer even with every byte a line feed, so nothing is due to be written yet.
    if (gathering_ && 2 * text.size() < kGatherSize - out_.used) {
      gather(text);
    } else if (!discarding_) {
      writeOutInFull(text);
    }
  }
  /// Flushes pending standard output, then writes text to standard error.
  void writeErr(std::string_view text);
  /// Writes whatever standard output still holds.
  void flush();
  /// Flushes pending standard output, then writes bytes to standard error as they are, with no
  /// carriage returns added: the runtime's own messages.
  void writeErrAsIs(std::string_view bytes);
  /// Clears the local screen and homes the cursor: through the device where it has a screen of
  /// its own, else when standard output is a terminal; writes nothing when it is redirected, so
  /// a captured echo holds only what the caller was sent.
  void clearScreen();
  /// From now on no handle holds the door up: for a caller on the line, whose bytes, carrier
  /// watch and signals must never wait on the local screen or on a log that takes nothing.
  void neverWait() { neverWait_ = true; }
  /// True once standard output could not be written; what was echoed since is lost.
  bool outputLost() { return device_.outputLost(); }
  /// ConsoleDevice::outputLostReason.
  std::string outputLostReason() { return device_.outputLostReason(); }
  /// The caller's line is open as line: a handle that is that line gets nothing more, neither
  /// echo nor message, or the caller would get them too. Returns the handles this call found on
  /// the line that no earlier call had.
  HandlesOnLine keepOffLine(Handle line);

  /// How far each handle may fall behind while it takes nothing; more is dropped.
  static constexpr std::size_t kOutBacklog = buffer_sizes::kConsoleOut;
  static constexpr std::size_t kErrBacklog = buffer_sizes::kConsoleErr;
  /// A redirected echo goes out in writes of this size: a few calls for a long text. It is the
  /// whole of standard output's buffer, so what is pending never exceeds it.
  static constexpr std::size_t kGatherSize = kOutBacklog;

 private:
  struct Buffer {
    std::span<char> bytes;
    std::size_t used = 0;
    bool stalled = false;  // took nothing when last offered during this write: not offered again
  };

  bool outputIsTerminal();
  bool echoInUtf8();
  /// writeOut for every case: a terminal, a translated echo, a buffer that fills.
  void writeOutInFull(std::string_view text);
  /// Copies text into standard output's buffer with its carriage returns; the caller has made
  /// sure it fits, line feeds doubled and all.
  void gather(std::string_view text);
  void put(Stream stream, Buffer& buffer, std::string_view text);
  /// Copies bytes into buffer as they are, writing it out whenever it fills.
  void append(Stream stream, Buffer& buffer, std::string_view bytes);
  void drain(Stream stream, Buffer& buffer);

  ConsoleDevice& device_;
  // Left uninitialised: only the part in use is ever touched.
  std::array<char, kOutBacklog> outBytes_;
  std::array<char, kErrBacklog> errBytes_;
  Buffer out_{outBytes_};
  Buffer err_{errBytes_};
  int terminal_ = -1;  // unknown until first asked; the answer cannot change during a run
  bool neverWait_ = false;
  int utf8_ = -1;  // the same
  // Known to be neither a terminal nor translated: an echo that fits is only copied.
  bool gathering_ = false;
  // Known to go where nothing is kept and nothing fails, or to be the caller's line: the echo is
  // not even copied.
  bool discarding_ = false;
  bool discardKnown_ = false;
  bool errOnLine_ = false;  // standard error is the caller's line: messages are dropped
  Cp437ToUtf8 translator_;
};

/// The device behind file descriptors 1 and 2.
ConsoleDevice& processConsoleDevice();

/// ConsoleDevice::echoInUtf8 for that device on every system: as BRIVET_ECHO says ("raw",
/// "utf8"), and otherwise only when device's standard output is a terminal whose character set
/// (the locale's, a Windows console's code page) is UTF-8. A pipe or file gets the bytes the
/// caller got; only a screen is drawn for a person.
bool processEchoInUtf8(ConsoleDevice& device);

/// True when handle is the null device open for writing: every write to it takes all its bytes
/// at once, never fails, and keeps nothing.
bool discardsWrites(Handle handle);

namespace detail {
/// The console console() gives, once one is made; set only by console.cpp.
extern Console* currentConsole;
/// Makes the process's console, bound to file descriptors 1 and 2, on the first call.
Console& firstConsole();
}  // namespace detail

/// The console of this process. Bound to file descriptors 1 and 2 unless a test bound another
/// device. Inline, as every echo asks for it.
inline Console& console() {
  Console* const current = detail::currentConsole;
  return current != nullptr ? *current : detail::firstConsole();
}

/// Rebinds console() to device, with empty buffers; nullptr returns to the process's own
/// handles. For tests.
void bindConsole(ConsoleDevice* device);

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened
/// later takes a console handle's number (the echo would reach it). A standard output found
/// closed counts as lost. Called before anything else.
void openClosedStandardHandles();

/// console().keepOffLine(line): for the driver, once it has opened a line.
HandlesOnLine keepConsoleOffLine(Handle line);

/// Shorthands for console().writeOut and console().writeErr.
inline void writeOut(std::string_view text) { console().writeOut(text); }
void writeErr(std::string_view text);

}  // namespace platform
