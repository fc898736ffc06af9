// What `cmake --install` puts under a prefix: the door a BBS can start, and a manual page that
// renders cleanly; and the Debian package that holds the same.

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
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

// Runs arguments[0] (a full path; one built for the target under its emulator) with standard
// input from /dev/null, collecting both outputs. DESTDIR is left out of the environment: it would
// move every installed file (the BRIVET settings, which would change what a recipe starts, are left
// out for every program the tests start). env adds "NAME=value" entries, in place of any of the
// same name.
ProgramResult runCommand(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& env = {}) {
  StartOptions options;
  options.env = {"DESTDIR"};
  options.env.insert(options.env.end(), env.begin(), env.end());
  RunningProgram command(arguments.front(), {arguments.begin() + 1, arguments.end()}, options);
  if (!command.started()) ADD_FAILURE() << "cannot start " << arguments.front();
  return command.wait(kCommandTimeoutMs);
}

ProgramResult runInstalled(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& env = {}) {
  const testing_support::Command command =
      testing_support::targetCommand(arguments.front(), {arguments.begin() + 1, arguments.end()});
  std::vector<std::string> full = {command.program};
  full.insert(full.end(), command.arguments.begin(), command.arguments.end());
  return runCommand(full, env);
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

  // The settings under which an installed recipe starts the installed door: the door beside it,
  // with another first on PATH that it must pass over. A cross build's door runs under the
  // emulator, so there BRIVET names a script that starts it so.
  [[nodiscard]] std::vector<std::string> installedDoorSettings() const {
    const std::string door =
        (std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR / "brivet").string();
    if (!testing_support::emulator().empty()) {
      return {"BRIVET=" +
              testing_support::programUnder(testing_support::emulator(), door,
                                            (dir.path() / "emulated" / "brivet").string())};
    }
    return {anotherDoorFirstOnPath()};
  }

  // PATH with another install's door first, one that fails, as /usr/local/bin comes before
  // /usr/bin.
  [[nodiscard]] std::string anotherDoorFirstOnPath() const {
    const std::string other = dir.write("another install/brivet", "#!/bin/sh\nexit 9\n");
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return "PATH=" + (dir.path() / "another install").string() + ":" +
           (path != nullptr ? path : "/usr/bin:/bin");
  }

  TempDir dir;
};

TEST_F(InstallTest, InstalledDoorShowsItsUsageScreen) {
  const ProgramResult usage =
      runInstalled({(std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR / "brivet").string()});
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
        "EXAMPLES", "BRIVET_COMn", "BRIVET_FOSSIL_TRACE=path", "IN_USE.flg",
        "/usr/local/share/doc/brivet/bbs"}) {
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

  // An installed recipe starts the door installed with it, here with the installed local drop
  // file and sample screen: the screen on standard output, status 0.
  const ProgramResult shown =
      runCommand({(shared / "recipes" / "serial-node.sh").string(), "/dev/null",
                  (shared / "dropfiles" / "local" / "DOOR.SYS").string(),
                  "-F" + (shared / "welcome.ans").string()},
                 installedDoorSettings());
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("Brivet v1.2"), std::string::npos) << shown.out;
  EXPECT_GT(shown.out.size(), readFile(source / "welcome.ans").size()) << shown.out;
}

// The manual page sends a sysop to the per-BBS guides, so they are installed beside it, every
// one as written, with the index whose links name them.
TEST_F(InstallTest, BbsGuidesAreInstalledBesideTheManualPage) {
  const std::filesystem::path source = std::filesystem::path(BRIVET_SOURCE_DIR) / "docs" / "bbs";
  const std::filesystem::path installed =
      std::filesystem::path(prefix()) / BRIVET_INSTALL_DOCDIR / "bbs";
  std::size_t guides = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::filesystem::path copy = installed / entry.path().filename();
    ASSERT_TRUE(std::filesystem::is_regular_file(copy)) << copy;
    EXPECT_EQ(readFile(copy), readFile(entry.path()));
    ++guides;
  }
  EXPECT_GE(guides, 4U);
  for (const char* name : {"README.md", "enigma.md", "magicka.md", "door32.md"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(installed / name)) << name;
  }
}

// The licence goes with every copy: in the documentation folder of an install.
TEST_F(InstallTest, LicenceIsInstalledWithTheDocumentation) {
  const std::filesystem::path installed =
      std::filesystem::path(prefix()) / BRIVET_INSTALL_DOCDIR / "LICENSE";
  ASSERT_TRUE(std::filesystem::is_regular_file(installed)) << installed;
  EXPECT_EQ(readFile(installed), readFile(std::filesystem::path(BRIVET_SOURCE_DIR) / "LICENSE"));
}

// brivet-try is installed beside the door, with its manual page, and tries an installed recipe
// with the door installed with it.
TEST_F(InstallTest, InstalledTryRunsAnInstalledRecipe) {
  const std::filesystem::path bin = std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR;
  const std::filesystem::path shared =
      std::filesystem::path(prefix()) / BRIVET_INSTALL_DATADIR / "brivet";
  EXPECT_EQ(
      readFile(std::filesystem::path(prefix()) / BRIVET_INSTALL_MANDIR / "man1" / "brivet-try.1"),
      readFile(std::filesystem::path(BRIVET_SOURCE_DIR) / "man" / "brivet-try.1"));
  std::filesystem::create_directories(dir.path() / "tmp");
  std::vector<std::string> env = installedDoorSettings();
  env.push_back("TMPDIR=" + (dir.path() / "tmp").string());
  const ProgramResult tried =
      runInstalled({(bin / "brivet-try").string(), "handle", "--",
                    (shared / "recipes" / "socket-handle.sh").string(), "{fd}", "{dropFilePath}",
                    "telnet", "-F" + (shared / "welcome.ans").string()},
                   env);
  EXPECT_EQ(tried.status, 0) << tried.err;
  EXPECT_NE(tried.out.find("Brivet v1.2"), std::string::npos) << tried.out;
  EXPECT_NE(tried.err.find("the door ended with status 0"), std::string::npos) << tried.err;
}

// A file's type and permissions as ls and dpkg-deb show them, "-rwxr-xr-x".
std::string modeOf(const std::filesystem::path& path) {
  using std::filesystem::perms;
  const perms permissions = std::filesystem::status(path).permissions();
  std::string mode = std::filesystem::is_directory(path) ? "d" : "-";
  const std::pair<perms, char> bits[] = {
      {perms::owner_read, 'r'},  {perms::owner_write, 'w'},  {perms::owner_exec, 'x'},
      {perms::group_read, 'r'},  {perms::group_write, 'w'},  {perms::group_exec, 'x'},
      {perms::others_read, 'r'}, {perms::others_write, 'w'}, {perms::others_exec, 'x'}};
  for (const auto& [bit, letter] : bits) mode += (permissions & bit) != perms::none ? letter : '-';
  return mode;
}

// The Debian package holds what `cmake --install` installs, under /usr, each file with the same
// permissions, everything owned by root, the manual pages and the changelog compressed with no
// name or time stamp (so that a rebuild makes the same package), and the copyright file; and
// its door, unlike the installed one, takes the C++ runtime from the shared library.
TEST_F(InstallTest, DebPackageHoldsTheInstallUnderUsr) {
  if (std::string_view(BRIVET_DEB_ARCHITECTURE).empty()) {
    GTEST_SKIP() << "no Debian architecture for this build's processor: no package to make";
  }
  if (BRIVET_SANITIZED_BUILD) {
    GTEST_SKIP() << "a sanitizer build's programs need the sanitizers' runtimes: no package is "
                    "made from one";
  }
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
    if (findOnPath(tool).empty()) {
      GTEST_SKIP() << tool << " is not installed (Debian packages dpkg-dev and file): the "
                   << "package is not made";
    }
  }
  const std::filesystem::path output = dir.path() / "deb";
  const ProgramResult made =
      runCommand({BRIVET_CPACK_COMMAND, "-G", "DEB", "--config",
                  std::string(BRIVET_BUILD_DIR) + "/CPackConfig.cmake", "-B", output.string()});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string package =
      (output / ("brivet_1.2_" + std::string(BRIVET_DEB_ARCHITECTURE) + ".deb")).string();
  const ProgramResult listed = runCommand({findOnPath("dpkg-deb"), "--contents", package});
  ASSERT_EQ(listed.status, 0) << listed.err;

  // Path to "mode owner", as `dpkg-deb --contents` shows each entry.
  std::map<std::string, std::string> packaged;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    packaged[path] = mode.append(" ").append(owner);
  }
  std::map<std::string, std::string> expected = {
      {"./usr/share/doc/brivet/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/doc/brivet/changelog.gz", "-rw-r--r-- root/root"},
      {"./usr/share/lintian/overrides/brivet", "-rw-r--r-- root/root"}};
  std::vector<std::string> compressed = {"./usr/share/doc/brivet/changelog.gz"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix())) {
    if (!entry.is_regular_file()) continue;
    std::string path = "./usr/" + std::filesystem::relative(entry.path(), prefix()).string();
    // The copyright file carries the licence in the package.
    if (path == "./usr/" BRIVET_INSTALL_DOCDIR "/LICENSE") continue;
    if (path.starts_with("./usr/" BRIVET_INSTALL_MANDIR "/")) {
      path += ".gz";
      compressed.push_back(path);
    }
    expected[path] = modeOf(entry.path()) + " root/root";
  }
  for (const auto& [path, mode] : std::map(expected)) {
    for (std::size_t slash = path.find('/', 2); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      expected[path.substr(0, slash + 1)] = "drwxr-xr-x root/root";
    }
  }
  EXPECT_EQ(packaged, expected);

  const std::filesystem::path root = dir.path() / "root";
  ASSERT_EQ(runCommand({findOnPath("dpkg-deb"), "--extract", package, root.string()}).status, 0);

  // The licence's every line, as the copyright file's format indents it.
  const std::string copyright = readFile(root / "usr" / "share" / "doc" / "brivet" / "copyright");
  std::istringstream licence(readFile(std::filesystem::path(BRIVET_SOURCE_DIR) / "LICENSE"));
  for (std::string line; std::getline(licence, line);) {
    if (line.empty() || line.starts_with("MIT License")) continue;
    constexpr std::string_view kNotice = "Copyright (c) ";
    const std::string field = line.starts_with(kNotice)
                                  ? "Copyright: " + line.substr(kNotice.size()) + "\n"
                                  : " " + line + "\n";
    EXPECT_NE(copyright.find(field), std::string::npos) << line;
  }

  for (const std::string& path : compressed) {
    SCOPED_TRACE(path);
    const std::string gzip = readFile(root / path);
    ASSERT_GE(gzip.size(), 10U);
    EXPECT_EQ(gzip.substr(0, 2), "\x1F\x8B");
    EXPECT_EQ(gzip[3] & 0x08, 0) << "the original file name is stored";
    EXPECT_EQ(gzip.substr(4, 4), std::string(4, '\0')) << "a time stamp is stored";
  }

  const auto elf = [](const std::filesystem::path& program) {
    const ProgramResult shown = runCommand({BRIVET_READELF, "-dSW", program.string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return shown.out;
  };
  constexpr std::string_view kSharedRuntime = "Shared library: [libstdc++.so.6]";
  const std::string door = elf(root / "usr" / "bin" / "brivet");
  EXPECT_NE(door.find(kSharedRuntime), std::string::npos) << door;
  EXPECT_EQ(
      elf(std::filesystem::path(prefix()) / BRIVET_INSTALL_BINDIR / "brivet").find(kSharedRuntime),
      std::string::npos);
  // Linked as Debian hardens its programs too: every symbol bound at start, so that the
  // relocations can be read-only from then on.
  for (const char* program : {"brivet", "brivet-try"}) {
    const std::string sections = elf(root / "usr" / "bin" / program);
    for (const char* section : {" .symtab ", " .debug_info ", " .comment "}) {
      EXPECT_EQ(sections.find(section), std::string::npos) << program << " keeps" << section;
    }
    EXPECT_NE(sections.find(" BIND_NOW"), std::string::npos) << program;
  }

  // The package's recipes run the package's door, whatever other door is first on PATH (as
  // /usr/local/bin is before /usr/bin).
  if (testing_support::emulator().empty()) {
    const std::filesystem::path shared = root / "usr" / "share" / "brivet";
    const ProgramResult shown =
        runCommand({(shared / "recipes" / "serial-node.sh").string(), "/dev/null",
                    (shared / "dropfiles" / "local" / "DOOR.SYS").string(),
                    "-F" + (shared / "welcome.ans").string()},
                   {anotherDoorFirstOnPath()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Brivet v1.2"), std::string::npos) << shown.out;
  }
}

// The first command of a fresh clone: the door alone configures without GoogleTest (made
// unfindable here) and brings in neither the tests nor the benchmark. It uses this build's
// generator, the one the presets name, which is the one the machine is sure to have.
TEST(DoorAloneBuild, ConfiguresWithoutGoogleTest) {
  const TempDir dir;
  const std::string build = (dir.path() / "door").string();
  const ProgramResult configured = runCommand(
      {BRIVET_CMAKE_COMMAND, "-S", BRIVET_SOURCE_DIR, "-B", build, "-G", BRIVET_CMAKE_GENERATOR,
       "-DBUILD_TESTING=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
       "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"});
  EXPECT_EQ(configured.status, 0) << configured.out << configured.err;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build) / "CMakeCache.txt"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(build) / "tests"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(build) / "bench"));
}

}  // namespace
