#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The arguments a tail splits into, as strings, after checking the list's null end.
std::vector<std::string> split(std::string_view tail) {
  std::array<char, platform::kCommandTailCapacity + 1> text{};
  std::array<char*, platform::kCommandTailCapacity / 2 + 2> arguments{};
  const std::size_t count = platform::splitCommandTail(tail, text, arguments);
  EXPECT_EQ(arguments[count], nullptr);
  return {arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count)};
}

struct TailCase {
  std::string tail;
  std::vector<std::string> arguments;
};

TEST(CommandTailTest, SplitsAsDosProgramsDo) {
  const std::vector<TailCase> cases = {
      {"", {}},
      {" \t ", {}},
      {" -P0\t -THello  ", {"-P0", "-THello"}},
      // A quote ends the argument before it and opens a stretch that keeps blanks and tabs.
      {"-T\"Hello World\"", {"-T", "Hello World"}},
      {"\"a\tb\"c d", {"a\tb", "c", "d"}},
      {"a\"\"b", {"a", "b"}},
      {"\"\"", {}},
      {"-T \"\" -P1", {"-T", "-P1"}},
      // A backslash before a quote is the quote itself, inside a stretch and outside.
      {"-T\\\"Hi\\\"", {"-T\"Hi\""}},
      {"\"say \\\"hi\\\" now\"", {"say \"hi\" now"}},
      {"a\\b \\\\\"c d\"", {"a\\b", "\\\"c", "d"}},
      // An unclosed stretch runs to the end; a carriage return ends the tail.
      {"-T\"Hello  World", {"-T", "Hello  World"}},
      {"-P1 -THi\r -W9", {"-P1", "-THi"}},
      {"\"a b\rc\"", {"a b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.tail), c.arguments) << "tail: " << c.tail;
  }
}

TEST(CommandTailTest, LongestTailFitsTheSizesGiven) {
  // The most arguments a tail can hold, one letter each, and the most text: an unclosed quote
  // after a letter needs a terminator more than the tail has characters.
  std::string letters;
  while (letters.size() + 2 <= platform::kCommandTailCapacity) letters += "x ";
  EXPECT_EQ(split(letters).size(), platform::kCommandTailCapacity / 2);

  std::string alternating;
  while (alternating.size() + 2 <= platform::kCommandTailCapacity) alternating += "a\"";
  alternating += "a";
  EXPECT_EQ(split(alternating).size(), platform::kCommandTailCapacity / 2 + 1);

  const std::string unclosed = "a\"" + std::string(platform::kCommandTailCapacity - 2, 'b');
  const auto arguments = split(unclosed);
  ASSERT_EQ(arguments.size(), 2U);
  EXPECT_EQ(arguments[1], std::string(platform::kCommandTailCapacity - 2, 'b'));
}

}  // namespace
