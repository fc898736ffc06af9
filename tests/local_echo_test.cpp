// The local echo on a screen that speaks UTF-8: CP437 bytes drawn as their glyphs, controls and
// escape sequences left alone, and the caller's bytes and a redirected echo untouched.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using platform::Cp437ToUtf8;
using platform::EchoCharset;
using testing_support::runBrivet;
using testing_support::TempDir;

std::string translated(std::string_view input, std::size_t window = 64) {
  Cp437ToUtf8 translator;
  std::string out;
  std::vector<char> buffer(window);
  while (!input.empty()) {
    const std::size_t n = translator.translate(input, buffer);
    out.append(buffer.data(), n);
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(Cp437, GlyphsOfTheScreensBytes) {
  const std::vector<std::pair<unsigned char, std::string>> cases = {
      {0x01, "☺"},      {0x03, "♥"}, {0x0B, "♂"}, {0x0E, "♫"}, {0x0F, "☼"}, {0x10, "►"},
      {0x1A, "→"},      {0x1F, "▼"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0x9F, "ƒ"},
      {0xA9, "⌐"},      {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"}, {0xB3, "│"}, {0xBA, "║"},
      {0xBB, "╗"},      {0xC4, "─"}, {0xC9, "╔"}, {0xCD, "═"}, {0xDA, "┌"}, {0xDB, "█"},
      {0xDF, "▀"},      {0xE1, "ß"}, {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"},
      {0xFF, "\u00A0"},
  };
  for (const auto& [byte, glyph] : cases) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(utf8(platform::cp437Glyph(byte)), glyph);
    EXPECT_EQ(translated(std::string(1, static_cast<char>(byte))), glyph);
  }
  // What a UTF-8 screen showed for a box corner and a shaded bar before.
  EXPECT_EQ(translated("\xCD\xBB\xDB\xB2\xDB\xB2"), "═╗█▓█▓");
}

TEST(Cp437, EveryByteHasAGlyphOfItsOwn) {
  // A slip in the table shows as two bytes drawn alike; printable ASCII is itself.
  std::set<char32_t> seen;
  for (unsigned byte = 1; byte < 256; ++byte) {
    const char32_t glyph = platform::cp437Glyph(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph, byte);
    } else {
      EXPECT_GE(glyph, 0xA0U) << "byte " << byte;
    }
  }
}

TEST(Cp437, ControlsATerminalActsOnPassUnchanged) {
  const std::string controls("\x00\x07\x08\x09\x0A\x0C\x0D", 7);
  EXPECT_EQ(translated(controls), controls);
  EXPECT_EQ(translated("a\r\nb\tc\bd\f\a"), "a\r\nb\tc\bd\f\a");
}

TEST(Cp437, EscapeSequencesPassUnchangedAndTranslationGoesOnAfterThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1B[0;36m\xB0", "\x1B[0;36m░"},
      {"\x1B[2J\x1B[H\xC9", "\x1B[2J\x1B[H╔"},
      {"\x1B[?25l\x01", "\x1B[?25l☺"},
      // Inside ESC [ every byte up to the final one is the sequence's.
      {"\x1B[1\xCDm\xCD", "\x1B[1\xCDm═"},
      {"\x1B[1\x01;2m\x01", "\x1B[1\x01;2m☺"},
      {"\x1B[\x7F\x7Fm", "\x1B[\x7F\x7Fm"},
      // A new ESC starts over.
      {"\x1B[1\x1B[2m\xB1", "\x1B[1\x1B[2m▒"},
      // Two-byte and intermediate-byte sequences.
      {"\x1B"
       "7\x03\x1B"
       "8",
       "\x1B"
       "7♥\x1B"
       "8"},
      {"\x1B(B\xB2", "\x1B(B▓"},
      {"\x1B\x1B[m\xB2", "\x1B\x1B[m▓"},
      // ESC followed by a byte no sequence goes on with: a lone ESC, then the byte as text.
      {"\x1B\xCD", "\x1B═"},
      {"\x1B\x0B", "\x1B♂"},
      {"\x1B\r\n", "\x1B\r\n"},
      // A sequence ends at its final byte; the letters after it are text.
      {"\x1B[1mA\x1B[0m", "\x1B[1mA\x1B[0m"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(translated(input), expected);
  }
}

TEST(Cp437, ASequenceSplitAcrossCallsOrAFullWindowChangesNothing) {
  // The door sends a long line in pieces, wherever the piece ends.
  const std::string screen =
      "\xC9\xCD\xBB\x1B[1;33m\xB0\xB1\x1B[0m\r\n\x1B[?7h\xBA\x01\x1B(0\xDB\x1B[38;5;"
      "208m\xCD\xCD\x1B"
      "7\x0E";
  const std::string whole =
      "╔═╗\x1B[1;33m░▒\x1B[0m\r\n\x1B[?7h║☺\x1B(0█\x1B[38;5;208m══\x1B"
      "7♫";
  ASSERT_EQ(translated(screen), whole);
  for (std::size_t split = 0; split <= screen.size(); ++split) {
    SCOPED_TRACE(split);
    Cp437ToUtf8 translator;
    std::array<char, 256> buffer{};
    std::string out;
    for (std::string_view piece :
         {std::string_view(screen).substr(0, split), std::string_view(screen).substr(split)}) {
      while (!piece.empty()) out.append(buffer.data(), translator.translate(piece, buffer));
    }
    EXPECT_EQ(out, whole);
  }
  // A window with room for one glyph at a time takes one byte per call, and loses none.
  EXPECT_EQ(translated(screen, Cp437ToUtf8::kMaxExpansion), whole);
  std::string_view input = screen;
  std::array<char, Cp437ToUtf8::kMaxExpansion - 1> tooSmall{};
  EXPECT_EQ(Cp437ToUtf8().translate(input, tooSmall), 0U);
  EXPECT_EQ(input.size(), screen.size());
}

TEST(Cp437, EchoSetting) {
  const std::vector<std::pair<const char*, EchoCharset>> cases = {
      {nullptr, EchoCharset::automatic}, {"", EchoCharset::automatic},
      {"auto", EchoCharset::automatic},  {"raw", EchoCharset::raw},
      {"utf8", EchoCharset::utf8},       {"UTF8 ", EchoCharset::automatic},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(platform::echoCharsetSetting(value), expected) << (value ? value : "(unset)");
  }
}

/// A console device whose standard output asks for UTF-8 or not.
class Utf8Device final : public platform::ConsoleDevice {
 public:
  explicit Utf8Device(bool utf8) : utf8_(utf8) {}
  void write(platform::Stream stream, std::string_view bytes) override {
    (stream == platform::Stream::out ? out : err).append(bytes);
  }
  bool outputIsTerminal() override { return true; }
  bool echoInUtf8() override { return utf8_; }

  std::string out;
  std::string err;

 private:
  bool utf8_;
};

TEST(Cp437, ConsoleTranslatesOnlyTheEchoAndOnlyWhenAsked) {
  Utf8Device screen(true);
  platform::Console onScreen(screen);
  onScreen.writeOut("\xC9\xCD\xBB\n\x1B[1;3");
  onScreen.writeOut("3m\xB0\n");
  onScreen.writeErr("\r\nERROR: x\xCD\n");
  // Line feeds still get their carriage return, after the translation.
  EXPECT_EQ(screen.out, "╔═╗\r\n\x1B[1;33m░\r\n");
  EXPECT_EQ(screen.err, "\r\r\nERROR: x\xCD\r\n");

  Utf8Device raw(false);
  platform::Console asSent(raw);
  asSent.writeOut("\xC9\xCD\xBB\n");
  EXPECT_EQ(raw.out, "\xC9\xCD\xBB\r\n");

  // A long echo goes through in full, however many windows it takes.
  Utf8Device longScreen(true);
  platform::Console longConsole(longScreen);
  longConsole.writeOut(std::string(1000, '\xDB'));
  std::string blocks;
  for (int i = 0; i < 1000; ++i) blocks += "█";
  EXPECT_EQ(longScreen.out, blocks);
}

TEST(LocalEcho, APipeGetsTheBytesAsSentUnlessTheSettingAsks) {
  const TempDir dir;
  const std::string screen = "\xC9\xCD\xBB\x1B[1;33m\xB0\x01";
  const std::string file = dir.write("box.ans", screen + "\n");
  const std::string caller = (dir.path() / "caller").string();
  const std::string echoed = testing_support::framed(screen + "\r\n");
  const std::string drawn = testing_support::framed("╔═╗\x1B[1;33m░☺\r\n");

  struct Case {
    std::string what;
    std::vector<std::string> env;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"UTF-8 locale", {"LC_ALL=C.UTF-8"}, echoed},
      {"raw", {"LC_ALL=C.UTF-8", "BRIVET_ECHO=raw"}, echoed},
      {"utf8 into a pipe", {"LC_ALL=C", "BRIVET_ECHO=utf8"}, drawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(caller);
    std::vector<std::string> env = c.env;
    env.push_back("BRIVET_COM1=sim:out=" + caller);
    const auto result = runBrivet({"-P1", "-F" + file}, env, dir.path().string(), 20000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, testing_support::withConsoleLineEnds(c.out));
    // The caller gets the bytes of the file whatever the local screen is drawn in.
    EXPECT_EQ(testing_support::readFile(caller), testing_support::framed(screen + "\r\n"));
  }
}

}  // namespace
