#pragma once

#include <array>
#include <cstddef>
#include <cstring>

/// A character string in a fixed buffer of Capacity characters and a terminator.
template <std::size_t Capacity>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  /// Replaces the whole value; false, leaving the old value, when text does not fit.
  bool assign(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > Capacity) return false;
    std::memcpy(chars_.data(), text, length + 1);
    return true;
  }

  [[nodiscard]] const char* c_str() const { return chars_.data(); }
  [[nodiscard]] bool empty() const { return chars_[0] == '\0'; }

 private:
  std::array<char, Capacity + 1> chars_{};
};
