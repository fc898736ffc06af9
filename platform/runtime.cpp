#include "platform/runtime.h"

#include <cstdint>

namespace platform::runtime {

void* copyBytes(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (count-- > 0) *d++ = *s++;
  return to;
}

void* moveBytes(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  // Backwards when the target lies above the source, so an overlap is read before it is written.
  if (reinterpret_cast<std::uintptr_t>(d) <= reinterpret_cast<std::uintptr_t>(s)) {
    while (count-- > 0) *d++ = *s++;
  } else {
    while (count-- > 0) d[count] = s[count];
  }
  return to;
}

void* fillBytes(void* to, int value, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  while (count-- > 0) *d++ = static_cast<unsigned char>(value);
  return to;
}

int compareBytes(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

const void* findByte(const void* bytes, int value, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  const auto wanted = static_cast<unsigned char>(value);
  for (; count > 0; --count, ++p) {
    if (*p == wanted) return p;
  }
  return nullptr;
}

std::size_t stringLength(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

int compareStrings(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

int lowerCase(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

std::uint64_t divideUnsigned(std::uint64_t dividend, std::uint64_t divisor,
                             std::uint64_t* remainder) {
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1U) | ((dividend >> bit) & 1U);
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= std::uint64_t{1} << bit;
    }
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

std::int64_t divideSigned(std::int64_t dividend, std::int64_t divisor, std::int64_t* remainder) {
  // Magnitudes in unsigned arithmetic, where the most negative value has one too.
  const bool negativeDividend = dividend < 0;
  const bool negativeDivisor = divisor < 0;
  const std::uint64_t n = negativeDividend ? 0U - static_cast<std::uint64_t>(dividend)
                                           : static_cast<std::uint64_t>(dividend);
  const std::uint64_t d = negativeDivisor ? 0U - static_cast<std::uint64_t>(divisor)
                                          : static_cast<std::uint64_t>(divisor);
  std::uint64_t rest = 0;
  std::uint64_t quotient = divideUnsigned(n, d, &rest);
  if (negativeDividend != negativeDivisor) quotient = 0U - quotient;
  if (negativeDividend) rest = 0U - rest;
  if (remainder != nullptr) *remainder = static_cast<std::int64_t>(rest);
  return static_cast<std::int64_t>(quotient);
}

void* Arena::allocate(std::size_t count) {
  // Every block has an address of its own, an empty one too.
  if (count == 0) count = 1;
  const std::size_t start = (used_ + kAlignment - 1) / kAlignment * kAlignment;
  if (start > storage_.size() || count > storage_.size() - start) return nullptr;
  usedBeforeLatest_ = used_;
  used_ = start + count;
  latest_ = start;
  hasLatest_ = true;
  return storage_.data() + start;
}

void Arena::release(void* block) {
  if (block == nullptr || !hasLatest_ || block != storage_.data() + latest_) return;
  used_ = usedBeforeLatest_;
  hasLatest_ = false;
}

}  // namespace platform::runtime
