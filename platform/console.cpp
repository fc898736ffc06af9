#include "platform/console.h"

#include <optional>

namespace platform {

Console::Console(ConsoleDevice& device) : device_(device) {}

void Console::writeOut(std::string_view text) {
  put(Stream::out, out_, text);
  if (outputIsTerminal()) drain(Stream::out, out_);
}

void Console::writeErr(std::string_view text) {
  flush();
  put(Stream::err, err_, text);
  drain(Stream::err, err_);
}

void Console::flush() { drain(Stream::out, out_); }

void Console::clearScreen() {
  if (!outputIsTerminal()) return;
  flush();
  device_.write(Stream::out, "\x1B[2J\x1B[H");
}

bool Console::outputIsTerminal() {
  if (terminal_ < 0) terminal_ = device_.outputIsTerminal() ? 1 : 0;
  return terminal_ == 1;
}

void Console::put(Stream stream, Buffer& buffer, std::string_view text) {
  auto push = [&](char c) {
    if (buffer.used == buffer.bytes.size()) drain(stream, buffer);
    buffer.bytes[buffer.used++] = c;
  };
  for (const char c : text) {
    if (c == '\n') push('\r');
    push(c);
  }
}

void Console::drain(Stream stream, Buffer& buffer) {
  if (buffer.used == 0) return;
  device_.write(stream, std::string_view(buffer.bytes.data(), buffer.used));
  buffer.used = 0;
}

namespace {

// Built on first use and rebuilt on every rebinding, so a test starts with empty buffers.
std::optional<Console>& boundConsole() {
  static std::optional<Console> bound;
  return bound;
}

}  // namespace

Console& console() {
  auto& bound = boundConsole();
  if (!bound) bound.emplace(processConsoleDevice());
  return *bound;
}

void bindConsole(ConsoleDevice* device) {
  auto& bound = boundConsole();
  bound.reset();
  bound.emplace(device != nullptr ? *device : processConsoleDevice());
}

void writeOut(std::string_view text) { console().writeOut(text); }
void writeErr(std::string_view text) { console().writeErr(text); }

}  // namespace platform
