#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace rt = platform::runtime;

TEST(RuntimeTest, ByteFunctionsAgreeWithTheCLibrary) {
  const std::string text = std::string("abc\0def\xff", 8) + "abd";
  // Compared as far as the shorter of the two, "abd" at the end.
  for (std::size_t n = 0; n <= text.size() - 8; ++n) {
    const int ours = rt::compareBytes(text.data(), text.data() + 8, n);
    const int theirs = std::memcmp(text.data(), text.data() + 8, n);
    EXPECT_EQ(ours < 0, theirs < 0) << n;
    EXPECT_EQ(ours == 0, theirs == 0) << n;
  }
  // Bytes above 127 compare as unsigned.
  EXPECT_GT(rt::compareBytes("\xff", "a", 1), 0);
  EXPECT_GT(rt::compareStrings("\xff", "a"), 0);
  EXPECT_LT(rt::compareStrings("ab", "abc"), 0);
  EXPECT_EQ(rt::compareStrings("abc", "abc"), 0);

  EXPECT_EQ(rt::findByte(text.data(), 0, text.size()), text.data() + 3);
  EXPECT_EQ(rt::findByte(text.data(), 0xFF, text.size()), text.data() + 7);
  EXPECT_EQ(rt::findByte(text.data(), 'd', 4), nullptr);
  EXPECT_EQ(rt::stringLength(text.c_str()), 3U);
  EXPECT_EQ(rt::stringLength(""), 0U);

  std::array<char, 6> filled{};
  EXPECT_EQ(rt::fillBytes(filled.data(), 0x141, 5), filled.data());
  EXPECT_EQ(std::string(filled.data()), "AAAAA");

  for (int c = -1; c < 256; ++c) {
    const int expected = c >= 'A' && c <= 'Z' ? c + 32 : c;
    EXPECT_EQ(rt::lowerCase(c), expected) << c;
  }
}

TEST(RuntimeTest, MoveKeepsOverlappingBytesInOrder) {
  // Each shift, forward and back, over a buffer whose bytes say where they came from.
  for (std::size_t from = 0; from < 8; ++from) {
    for (std::size_t to = 0; to < 8; ++to) {
      std::array<char, 16> ours{};
      std::array<char, 16> theirs{};
      for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = theirs[i] = static_cast<char>(i);
      EXPECT_EQ(rt::moveBytes(ours.data() + to, ours.data() + from, 8), ours.data() + to);
      std::memmove(theirs.data() + to, theirs.data() + from, 8);
      EXPECT_EQ(ours, theirs) << from << " to " << to;
    }
  }
  std::array<char, 4> copy{};
  rt::copyBytes(copy.data(), "xyz", 4);
  EXPECT_STREQ(copy.data(), "xyz");
}

TEST(RuntimeTest, DivisionAgreesWithTheCompilers) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::uint64_t> values = {0,
                                             1,
                                             2,
                                             3,
                                             7,
                                             10,
                                             1000,
                                             54'925'439,
                                             0xFFFFFFFFU,
                                             0x100000000U,
                                             0x123456789ABCDEFU,
                                             kMax / 3,
                                             kMax - 1,
                                             kMax};
  for (const std::uint64_t n : values) {
    for (const std::uint64_t d : values) {
      if (d == 0) continue;
      std::uint64_t rest = 0;
      EXPECT_EQ(rt::divideUnsigned(n, d, &rest), n / d) << n << " / " << d;
      EXPECT_EQ(rest, n % d) << n << " % " << d;

      const auto sn = static_cast<std::int64_t>(n);
      const auto sd = static_cast<std::int64_t>(d);
      // The one quotient that does not fit is no C++ division.
      if (sn == std::numeric_limits<std::int64_t>::min() && sd == -1) continue;
      std::int64_t signedRest = 0;
      EXPECT_EQ(rt::divideSigned(sn, sd, &signedRest), sn / sd) << sn << " / " << sd;
      EXPECT_EQ(signedRest, sn % sd) << sn << " % " << sd;
    }
  }
  std::uint64_t rest = 0;
  EXPECT_EQ(rt::divideUnsigned(12, 0, &rest), kMax);
  EXPECT_EQ(rest, 12U);
}

TEST(RuntimeTest, ArenaGivesAlignedBlocksAndTakesBackOnlyTheLatest) {
  alignas(std::max_align_t) std::array<std::byte, 256> storage{};
  rt::Arena arena(storage);
  constexpr std::size_t kAlign = alignof(std::max_align_t);

  void* first = arena.allocate(1);
  void* second = arena.allocate(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % kAlign, 0U);

  // Releasing the latest makes its room free again; releasing an earlier one does not.
  const std::size_t before = arena.used();
  void* third = arena.allocate(40);
  arena.release(third);
  EXPECT_EQ(arena.used(), before);
  EXPECT_EQ(arena.allocate(40), third);
  arena.release(first);
  EXPECT_GT(arena.used(), before);
  arena.release(nullptr);

  // What does not fit is refused and changes nothing; the exact rest still fits.
  const std::size_t used = arena.used();
  const std::size_t start = (used + kAlign - 1) / kAlign * kAlign;
  EXPECT_EQ(arena.allocate(storage.size() - start + 1), nullptr);
  EXPECT_EQ(arena.used(), used);
  EXPECT_EQ(arena.allocate(std::numeric_limits<std::size_t>::max()), nullptr);
  EXPECT_NE(arena.allocate(storage.size() - start), nullptr);
  EXPECT_EQ(arena.allocate(1), nullptr);
}

}  // namespace
