#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

/// One option of a driver setting: "key" or "key=value".
struct LineOption {
  std::string_view key;
  std::string_view value;
  bool hasValue = false;
};

/// Takes the next comma-separated option off the front of options. False with problem set when
/// a comma has nothing after it.
bool nextLineOption(std::string_view& options, LineOption& option, std::string& problem);

/// A whole decimal number in [low, high]: digits only, no sign, no blanks.
bool readSettingNumber(std::string_view text, std::uint32_t low, std::uint32_t high,
                       std::uint32_t& value);

/// "<option> needs a whole number from <low> to <high>".
std::string rangeProblem(std::string_view option, std::uint32_t low, std::uint32_t high);

/// Reads the value of size=N, a buffer size from 1 to 65535; false with problem set when it is
/// not one.
bool readBufferSize(std::string_view value, std::uint16_t& size, std::string& problem);

/// "unknown option "<option as written>"".
std::string unknownOptionProblem(const LineOption& option);

/// Appends byte to to as two lower-case hex digits.
void appendHex(std::string& to, std::uint8_t byte);

/// text as a message shows a setting: each control byte (below 0x20, and 0x7F) as \xHH, so that
/// a setting holding escape sequences cannot reach the sysop's terminal as one.
std::string shownSetting(std::string_view text);

}  // namespace driver
