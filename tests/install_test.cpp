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
// in scratch. DESTDIR is left out of the environment: it would move every installed file; so are
// BRIVET and the BRIVET_ settings, which would change what a recipe starts. env adds "NAME=value"
// entries, in place of any of the same name.
CommandResult runCommand(const std::vector<std::string>& arguments, const TempDir& scratch,
                         const std::vector<std::string>& env = {}) {
  std::vector<std::string> argvText = arguments;
  std::vector<char*> argv;
  argv.reserve(argvText.size() + 1);
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = env;
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  const auto replaced = [&env](const char* entry) {
    for (const std::string& e : env) {
      const std::size_t name = e.find('=') + 1;
      if (std::strncmp(entry, e.c_str(), name) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DESTDIR=", 8) != 0 && std::strncmp(*e, "BRIVET", 6) != 0 &&
        !replaced(*e)) {
      envp.push_back(*e);
    }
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

TEST_F(InstallTest, RecipesScreensAndDropFilesAreInstalledForTheSysop) {
  const std::filesystem::path source = std::filesystem::path(BRIVET_SOURCE_DIR) / "examples";
  const std::filesystem::path shared =
      std::filesystem::path(prefix()) / BRIVET_INSTALL_DATADIR / "brivet";
  std::size_t recipes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path relative = std::filesystem::relative(entry.path(), source);
    SCOPED_TRACE(relative.string());
    const std::filesystem::path installed = shared / relative;
    ASSERT_TRUE(std::filesystem::is_regular_file(installed));
    EXPECT_EQ(readFile(installed), readFile(entry.path()));
    const bool recipe = relative.parent_path() == "recipes";
    recipes += recipe ? 1 : 0;
    // A recipe runs where it was installed; the samples are only read.
    EXPECT_EQ(::access(installed.c_str(), X_OK) == 0, recipe);
  }
  EXPECT_GE(recipes, 4U);

  // An installed recipe starts the installed door from PATH, here with the installed local
  // drop file and sample screen: the screen on standard output, status 0.
  const std::string bin = (std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR).string();
  const char* path = std::getenv("PATH");
  const CommandResult shown =
      runCommand({(shared / "recipes" / "serial-node.sh").string(), "/dev/null",
                  (shared / "dropfiles" / "local" / "DOOR.SYS").string(),
                  "-F" + (shared / "welcome.ans").string()},
                 dir, {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("Brivet v1.2"), std::string::npos) << shown.out;
  EXPECT_GT(shown.out.size(), readFile(source / "welcome.ans").size()) << shown.out;
}

// The first command of a fresh clone: the door alone configures without GoogleTest (made
// unfindable here) and brings in neither the tests nor the benchmark.
TEST(DoorAloneBuild, ConfiguresWithoutGoogleTest) {
  const TempDir dir;
  const std::string build = (dir.path() / "door").string();
  const CommandResult configured = runCommand(
      {BRIVET_CMAKE_COMMAND, "-S", BRIVET_SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF",
       "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"},
      dir);
  EXPECT_EQ(configured.status, 0) << configured.out << configured.err;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build) / "CMakeCache.txt"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(build) / "tests"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(build) / "bench"));
}

}  // namespace
