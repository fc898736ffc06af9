#pragma once

#include <cstdint>

/// The text-to-long rule of DOS programs: leading white space skipped, an optional sign, then
/// decimal digits up to the first other character, wrapping around on 32-bit overflow; 0 when
/// there are no digits.
std::int32_t decimalToLong(const char* text);
