#include "driver/line_setting.h"

#include <charconv>

namespace driver {

bool nextLineOption(std::string_view& options, LineOption& option, std::string& problem) {
  const auto comma = options.find(',');
  const std::string_view text = options.substr(0, comma);
  options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
  if (comma != std::string_view::npos && options.empty()) {
    problem = "a comma with no option after it";
    return false;
  }
  const auto equals = text.find('=');
  option.key = text.substr(0, equals);
  option.hasValue = equals != std::string_view::npos;
  option.value = option.hasValue ? text.substr(equals + 1) : std::string_view();
  return true;
}

bool readSettingNumber(std::string_view text, std::uint32_t low, std::uint32_t high,
                       std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (n < low || n > high) return false;
  value = n;
  return true;
}

std::string rangeProblem(std::string_view option, std::uint32_t low, std::uint32_t high) {
  return std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
         std::to_string(high);
}

bool readBufferSize(std::string_view value, std::uint16_t& size, std::string& problem) {
  std::uint32_t n = 0;
  if (!readSettingNumber(value, 1, 0xFFFF, n)) {
    problem = rangeProblem("size", 1, 0xFFFF);
    return false;
  }
  size = static_cast<std::uint16_t>(n);
  return true;
}

std::string unknownOptionProblem(const LineOption& option) {
  return "unknown option \"" + std::string(option.key) + (option.hasValue ? "=" : "") +
         std::string(option.value) + "\"";
}

void appendHex(std::string& to, std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  to += kHex[byte >> 4];
  to += kHex[byte & 0x0F];
}

std::string shownSetting(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    shown += "\\x";
    appendHex(shown, byte);
  }
  return shown;
}

}  // namespace driver
