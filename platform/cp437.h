#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

/// The Unicode character that code page 437 draws for byte, as the PC's screen and a caller's
/// CP437 terminal show it: the graphics below 32 (a smiling face for 1, a note for 13), the
/// house for 127, the accented letters, boxes and shades from 128 on. ASCII stays itself.
char32_t cp437Glyph(std::uint8_t byte);

/// Turns the door's CP437 bytes into UTF-8 for a local screen that speaks UTF-8, so it draws
/// what the caller's terminal draws. The controls a terminal acts on (NUL, BEL, BS, TAB, LF, FF,
/// CR) and escape sequences pass unchanged; every other byte becomes its glyph. It keeps where
/// it is in an escape sequence from one call to the next, because the door sends a long line in
/// pieces that may split a sequence.
class Cp437ToUtf8 {
 public:
  /// The most bytes one input byte becomes.
  static constexpr std::size_t kMaxExpansion = 3;

  /// Translates from the front of input into output until input is used up or output has no
  /// room for the next byte's translation; removes what it took from input and returns how many
  /// bytes it wrote.
  std::size_t translate(std::string_view& input, std::span<char> output);

 private:
  enum class State : std::uint8_t {
    text,
    escape,          // after ESC
    escapeSequence,  // after ESC and an intermediate byte, until the final byte
    controlSequence  // after ESC [, until the final byte
  };
  State state_ = State::text;
};

/// What the BRIVET_ECHO setting asks of the local echo.
enum class EchoCharset : std::uint8_t {
  automatic,  ///< UTF-8 when standard output is a terminal and the locale's character set is
              ///< UTF-8; else the bytes as sent
  raw,        ///< always the bytes as sent to the caller
  utf8        ///< always translated, into a pipe or file too
};

/// Reads the setting's value: "raw", "utf8" or "auto"; unset (nullptr), empty or anything else
/// is automatic.
EchoCharset echoCharsetSetting(const char* value);

}  // namespace platform
