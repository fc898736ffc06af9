// The platform's POSIX variants where they differ from other systems': the null device as
// Linux names it, the locale's character set from the environment, and the DOS-like lookup of a
// name in another letter case, which a file system that tells case apart needs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/locale.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace {

using testing_support::readLines;
using testing_support::TempDir;

TEST(Console, OnlyTheNullDeviceOpenForWritingDiscardsWrites) {
  TempDir dir;
  const std::string file = dir.write("file", "");
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeEnds), 0);
  struct Case {
    const char* what;
    int fd;
    bool discards;
  };
  const std::vector<Case> cases = {
      {"/dev/null for writing", ::open("/dev/null", O_WRONLY | O_CLOEXEC), true},
      {"/dev/null for both", ::open("/dev/null", O_RDWR | O_CLOEXEC), true},
      {"/dev/null appended to", ::open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC), true},
      // Every write to it fails: a lost echo, which a local run reports.
      {"/dev/null for reading", ::open("/dev/null", O_RDONLY | O_CLOEXEC), false},
      // Takes every write too, but a device of another kind (and /dev/full fails them all).
      {"/dev/zero", ::open("/dev/zero", O_WRONLY | O_CLOEXEC), false},
      {"/dev/full", ::open("/dev/full", O_WRONLY | O_CLOEXEC), false},
      {"a file", ::open(file.c_str(), O_WRONLY | O_CLOEXEC), false},
      {"a pipe", pipeEnds[1], false},
  };
  ::close(pipeEnds[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(platform::discardsWrites(c.fd), c.discards);
    ::close(c.fd);
  }
  EXPECT_FALSE(platform::discardsWrites(-1));
}

TEST(Locale, TheCharacterSetIsTheOneTheFirstVariableSetNames) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  };
  // nullptr: the variable is unset.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, false},
      {"C.UTF-8", nullptr, nullptr, true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, "de_DE.UTF_8", "C", true},
      {"", "", "sr_RS.UTF-8@latin", true},   // an empty one counts as unset
      {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL decides
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {nullptr, nullptr, "en_US", false},
      {nullptr, nullptr, "ja_JP.eucJP", false},
      {nullptr, nullptr, "en_US.UTF-16", false},
      {nullptr, nullptr, "en_US.utf", false},
      {nullptr, nullptr, "en_US.utf8x", false},
      {nullptr, nullptr, "en_US@euro.UTF-8", false},  // a modifier ends the name
  };
  const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::pair<std::string, bool>> found;
  for (const char* name : names) {
    const char* value = ::getenv(name);
    found.emplace_back(value != nullptr ? value : "", value != nullptr);
  }
  for (const Case& c : cases) {
    const char* values[] = {c.all, c.ctype, c.lang};
    for (std::size_t i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        ::setenv(names[i], values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    EXPECT_EQ(platform::localeCharsetIsUtf8(), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (found[i].second) {
      ::setenv(names[i], found[i].first.c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

// What findCaseVariant makes of path, or "none".
std::string variantOf(const std::string& path) {
  platform::DosPathBuffer found{};
  return platform::findCaseVariant(path.c_str(), found) ? std::string(found.data()) : "none";
}

TEST(DosPath, FindsTheNameInAnotherLetterCaseInTheSameFolderOnly) {
  TempDir dir;
  // Among the variants the first in byte order is written first in one set and last in the
  // other, so neither the first nor the last one the folder lists passes by chance.
  for (const std::string name :
       {"Door.Sys", "door.sys", "dOOR.SYS", "news.ans", "nEWS.aNS", "NEWS.ANS", "DORINFO1.DEF",
        "{a}", "caf\xC3\xA9.txt", "Node1/door.sys"}) {
    dir.write(name, "x");
  }
  // Every spelling of "abcd" but that one: the folder lists them in an order of its own.
  for (int bits = 1; bits < 16; ++bits) {
    std::string name = "abcd";
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((bits >> i & 1) != 0) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    dir.write(name, "x");
  }
  const std::string in = dir.path().string() + "/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DOOR.SYS", "Door.Sys"},  // several variants: the first in byte order
      {"News.Ans", "NEWS.ANS"},
      {"abcd", "ABCD"},
      {"dorinfo1.def", "DORINFO1.DEF"},
      {"DORINFO1.DE", "none"},
      {"DORINFO1_DEF", "none"},
      {"[A]", "none"},  // '[' and '{' differ by the case bit, but are no letters
      {"CAF\xC3\xA9.TXT", "caf\xC3\xA9.txt"},
      {"CAF\xC3\x89.TXT", "none"},  // letters beyond ASCII are compared exactly
      {"Node1/DOOR.SYS", "Node1/door.sys"},
      {"node1/door.sys", "none"},  // the folder part is used as given
      {"Node1/", "none"},
      {"missing/DOOR.SYS", "none"},
  };
  for (const auto& [given, found] : cases) {
    EXPECT_EQ(variantOf(in + given), found == "none" ? found : in + found) << given;
  }
  EXPECT_EQ(variantOf(""), "none");
}

TEST(DosPath, PathsUpToTheOptionLimitAreMatched) {
  TempDir dir;
  const std::size_t fixedPart = dir.path().string().size() + std::string("//door.sys").size();
  ASSERT_LT(fixedPart, platform::kDosPathCapacity);
  const std::string folder = std::string(platform::kDosPathCapacity - fixedPart, 'a');
  const std::string longest = dir.write(folder + "/door.sys", "x");
  ASSERT_EQ(longest.size(), platform::kDosPathCapacity);
  const std::string asked = longest.substr(0, longest.size() - 8) + "DOOR.SYS";
  EXPECT_EQ(variantOf(asked), longest);

  const std::string tooLong = dir.write(folder + "a/door.sys", "x");
  EXPECT_EQ(variantOf(tooLong.substr(0, tooLong.size() - 8) + "DOOR.SYS"), "none");
}

TEST(TextFile, OpensANameInAnotherLetterCaseOnlyWhenTheExactOneIsMissing) {
  TempDir dir;
  dir.write("news.ans", "exact\n");
  dir.write("NEWS.ANS", "upper\n");
  dir.write("Bulletin.Ans", "only variant\n");
  std::filesystem::create_directory(dir.path() / "HELLO.ANS");
  dir.write("hello.ans", "beside a folder\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"news.ans", "[exact]"},     {"NEWS.ANS", "[upper]"},
      {"News.Ans", "[upper]"},     {"BULLETIN.ANS", "[only variant]"},
      {"HELLO.ANS", "unopened"},  // the exact name wins even when it cannot be read
      {"GOODBYE.ANS", "unopened"},
  };
  for (const auto& [name, lines] : cases) {
    EXPECT_EQ(readLines((dir.path() / name).string()), lines) << name;
  }
}

// A 32-bit build without the 64-bit file interfaces can neither open nor look at a file this
// large: open, stat and the folder scan fail with EOVERFLOW.
TEST(TextFile, AFileOverTwoGigabytesOpensByItsNameAndInAnotherLetterCase) {
  TempDir dir;
  const std::string path = dir.write("Huge.Txt", "first\nsecond\x1A");
  std::filesystem::resize_file(path, std::uintmax_t{3} << 30);  // the rest is a hole
  EXPECT_EQ(readLines(path), "[first][second]");
  EXPECT_EQ(readLines((dir.path() / "HUGE.TXT").string()), "[first][second]");
}

}  // namespace
