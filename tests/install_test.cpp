// What `cmake --install` puts under a prefix: the door a BBS can start, and a manual page that
// renders cleanly.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;

struct CommandResult {
  int status = -1;  ///< exit status; -1 when it could not be started or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a full path) with standard input from /dev/null and both outputs kept in files
// in scratch. DESTDIR is left out of the environment: it would move every installed file.
CommandResult runCommand(const std::vector<std::string>& arguments, const TempDir& scratch) {
  std::vector<std::string> argvText = arguments;
  std::vector<char*> argv;
  argv.reserve(argvText.size() + 1);
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DESTDIR=", 8) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  const std::string outPath = (scratch.path() / "command.out").string();
  const std::string errPath = (scratch.path() / "command.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  CommandResult result;
  if (spawned != 0) {
    result.err = "cannot start " + arguments[0] + ": " + std::strerror(spawned);
    return result;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

// The full path of program in a PATH folder; empty when there is none.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty()) continue;
    std::string candidate = (std::filesystem::path(folder) / program).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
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
    const CommandResult install = runCommand(
        {BRIVET_CMAKE_COMMAND, "--install", BRIVET_BUILD_DIR, "--prefix", prefix()}, dir);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }

  [[nodiscard]] std::string prefix() const { return (dir.path() / "prefix").string(); }

  TempDir dir;
};

TEST_F(InstallTest, InstalledDoorShowsItsUsageScreen) {
  const CommandResult usage = runCommand(
      {(std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR / "brivet").string()}, dir);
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

  const std::string groff = onPath("groff");
  if (groff.empty()) {
    GTEST_SKIP() << "groff is not installed (Debian package groff-base): the manual page was "
                    "installed but not rendered";
  }
  const CommandResult shown = runCommand({groff, "-ww", "-man", "-Tutf8", page.string()}, dir);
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
