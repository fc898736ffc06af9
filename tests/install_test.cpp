// What `cmake --install` puts under a prefix: the door a BBS can start, and a manual page that
// renders cleanly.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::findOnPath;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::RunningProgram;
using testing_support::StartOptions;
using testing_support::TempDir;

// Well inside the test's own time limit.
constexpr int kCommandTimeoutMs = 45000;

// Runs arguments[0] (a full path) with standard input from /dev/null, collecting both
// outputs. DESTDIR is left out of the environment: it would move every installed file.
ProgramResult runCommand(const std::vector<std::string>& arguments) {
  StartOptions options;
  options.env = {"DESTDIR"};
  RunningProgram command(arguments.front(), {arguments.begin() + 1, arguments.end()}, options);
  if (!command.started()) ADD_FAILURE() << "cannot start " << arguments.front();
  return command.wait(kCommandTimeoutMs);
}

// Rendered text without its bold and underline: SGR sequences and overstruck characters.
std::string plainText(std::string_view rendered) {
  std::string plain;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (rendered[i] == '\x1B') {
      while (i < rendered.size() && rendered[i] != 'm') ++i;
    } else if (rendered[i] == '\b') {
      if (!plain.empty()) plain.pop_back();
    } else {
      plain += rendered[i];
    }
  }
  return plain;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramResult install =
        runCommand({BRIVET_CMAKE_COMMAND, "--install", BRIVET_BUILD_DIR, "--prefix", prefix()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }

  [[nodiscard]] std::string prefix() const { return (dir.path() / "prefix").string(); }

  TempDir dir;
};

TEST_F(InstallTest, InstalledDoorShowsItsUsageScreen) {
  const ProgramResult usage =
      runCommand({(std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR / "brivet").string()});
  EXPECT_EQ(usage.status, 1) << usage.err;
  EXPECT_EQ(usage.err.rfind("Brivet v1.2", 0), 0U) << usage.err;
  EXPECT_NE(usage.err.find("Usage: brivet"), std::string::npos) << usage.err;
  EXPECT_EQ(usage.out, "");
}

TEST_F(InstallTest, InstalledManualPageRendersWithoutWarnings) {
  const std::filesystem::path page =
      std::filesystem::path(prefix()) / BRIVET_INSTALL_MANDIR / "man1" / "brivet.1";
  ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
  EXPECT_EQ(readFile(page),
            readFile(std::filesystem::path(BRIVET_SOURCE_DIR) / "man" / "brivet.1"));

  const std::string groff = findOnPath("groff");
  if (groff.empty()) {
    GTEST_SKIP() << "groff is not installed (Debian package groff-base): the manual page was "
                    "installed but not rendered";
  }
  const ProgramResult shown = runCommand({groff, "-ww", "-man", "-Tutf8", page.string()});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  const std::string text = plainText(shown.out);
  for (const char* heading :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
        "EXAMPLES", "BRIVET_COMn", "BRIVET_FOSSIL_TRACE=path", "IN_USE.flg"}) {
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  }
}

}  // namespace
