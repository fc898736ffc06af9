#include "platform/console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/cp437.h"
#include "platform/locale.h"

namespace platform {

Console::Console(ConsoleDevice& device) : device_(device) {}

void Console::writeOutInFull(std::string_view text) {
  // Asked once, as the first echo comes: the answer cannot change during a run. Nothing is
  // pending then, so no flush or error message can tell the difference.
  if (!discardKnown_) {
    discardKnown_ = true;
    discarding_ = device_.outputDiscarded();
    if (discarding_) return;
  }
  out_.stalled = false;
  if (echoInUtf8()) {
    // Through a small window, so a long echo needs no memory of its own.
    std::array<char, 128 * Cp437ToUtf8::kMaxExpansion> translated{};
    while (!text.empty()) {
      const std::size_t n = translator_.translate(text, translated);
      put(Stream::out, out_, std::string_view(translated.data(), n));
    }
  } else {
    put(Stream::out, out_, text);
  }
  if (outputIsTerminal() || out_.used >= kGatherSize) drain(Stream::out, out_);
  gathering_ = !outputIsTerminal() && !echoInUtf8();
}

void Console::gather(std::string_view text) {
  // The run before each line feed is copied at once; an empty rest, whose data() may be null,
  // goes to no library call.
  char* to = out_.bytes.data() + out_.used;
  while (!text.empty()) {
    const std::size_t lineFeed = text.find('\n');
    const std::string_view run = text.substr(0, lineFeed);
    std::memcpy(to, run.data(), run.size());
    to += run.size();
    if (lineFeed == std::string_view::npos) break;
    *to++ = '\r';
    *to++ = '\n';
    text.remove_prefix(lineFeed + 1);
  }
  out_.used = static_cast<std::size_t>(to - out_.bytes.data());
}

void Console::writeErr(std::string_view text) {
  flush();
  if (errOnLine_) return;
  err_.stalled = false;
  put(Stream::err, err_, text);
  drain(Stream::err, err_);
}

void Console::writeErrAsIs(std::string_view bytes) {
  flush();
  if (errOnLine_) return;
  err_.stalled = false;
  append(Stream::err, err_, bytes);
  drain(Stream::err, err_);
}

void Console::flush() {
  out_.stalled = false;
  drain(Stream::out, out_);
}

void Console::clearScreen() {
  if (device_.clearScreen()) return;
  if (discarding_ || !outputIsTerminal()) return;
  out_.stalled = false;
  append(Stream::out, out_, "\x1B[2J\x1B[H");
  drain(Stream::out, out_);
}

HandlesOnLine Console::keepOffLine(Handle line) {
  const HandlesOnLine found = device_.handlesOnLine(line);
  const HandlesOnLine added{found.out && !discarding_, found.err && !errOnLine_};
  // Whatever is still pending would reach the caller too: it is dropped with the rest.
  if (added.out) {
    discarding_ = discardKnown_ = true;
    gathering_ = false;
    out_.used = 0;
  }
  if (added.err) {
    errOnLine_ = true;
    err_.used = 0;
  }
  return added;
}

bool Console::outputIsTerminal() {
  if (terminal_ < 0) terminal_ = device_.outputIsTerminal() ? 1 : 0;
  return terminal_ == 1;
}

bool Console::echoInUtf8() {
  if (utf8_ < 0) utf8_ = device_.echoInUtf8() ? 1 : 0;
  return utf8_ == 1;
}

void Console::put(Stream stream, Buffer& buffer, std::string_view text) {
  // Runs between line feeds are copied at once; each line feed gets its carriage return.
  while (!text.empty()) {
    const std::size_t lineFeed = text.find('\n');
    append(stream, buffer, text.substr(0, lineFeed));
    if (lineFeed == std::string_view::npos) break;
    append(stream, buffer, "\r\n");
    text.remove_prefix(lineFeed + 1);
  }
}

void Console::append(Stream stream, Buffer& buffer, std::string_view bytes) {
  while (!bytes.empty()) {
    if (buffer.used == buffer.bytes.size()) {
      drain(stream, buffer);
      // A handle that takes nothing while its backlog is full loses what comes meanwhile.
      if (buffer.used == buffer.bytes.size()) return;
    }
    const std::size_t n = std::min(bytes.size(), buffer.bytes.size() - buffer.used);
    std::memcpy(buffer.bytes.data() + buffer.used, bytes.data(), n);
    buffer.used += n;
    bytes.remove_prefix(n);
  }
}

void Console::drain(Stream stream, Buffer& buffer) {
  if (buffer.used == 0 || buffer.stalled) return;
  const std::string_view pending(buffer.bytes.data(), buffer.used);
  if (!neverWait_) {
    device_.write(stream, pending);
    buffer.used = 0;
    return;
  }
  const std::size_t taken = std::min(device_.writeWithoutWaiting(stream, pending), buffer.used);
  // What is left goes first next time, so the order stays as written.
  std::memmove(buffer.bytes.data(), buffer.bytes.data() + taken, buffer.used - taken);
  buffer.used -= taken;
  // Asked again only at the next write: one refused call per write is all a stuck handle costs.
  buffer.stalled = taken == 0;
}

namespace {

// Built on first use and rebuilt on every rebinding, so a test starts with empty buffers.
std::optional<Console>& boundConsole() {
  static std::optional<Console> bound;
  return bound;
}

}  // namespace

namespace detail {

Console* currentConsole = nullptr;

Console& firstConsole() {
  auto& bound = boundConsole();
  if (!bound) bound.emplace(processConsoleDevice());
  currentConsole = &*bound;
  return *bound;
}

}  // namespace detail

void bindConsole(ConsoleDevice* device) {
  auto& bound = boundConsole();
  detail::currentConsole = nullptr;
  bound.reset();
  bound.emplace(device != nullptr ? *device : processConsoleDevice());
  detail::currentConsole = &*bound;
}

HandlesOnLine keepConsoleOffLine(Handle line) { return console().keepOffLine(line); }

void writeErr(std::string_view text) { console().writeErr(text); }

bool processEchoInUtf8(ConsoleDevice& device) {
  switch (echoCharsetSetting(std::getenv("BRIVET_ECHO"))) {
    case EchoCharset::raw:
      return false;
    case EchoCharset::utf8:
      return true;
    case EchoCharset::automatic:
      break;
  }
  return device.outputIsTerminal() && localeCharsetIsUtf8();
}

}  // namespace platform
