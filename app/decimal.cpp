#include "app/decimal.h"

std::int32_t decimalToLong(const char* text) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (isSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  // Unsigned arithmetic wraps where the signed would overflow.
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10U + static_cast<std::uint32_t>(*text - '0');
  }
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}
