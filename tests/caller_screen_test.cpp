// What the caller sees: the door on a real terminal emulator's tty, its screen read back.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

std::vector<std::string> rowsOf(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream lines(screen);
  std::string row;
  while (std::getline(lines, row)) {
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

/// A tmux server of the test's own, on its own socket, with one 80x25 pane; stopped at the end
/// whatever the test did.
class TmuxServer {
 public:
  TmuxServer(std::string program, std::filesystem::path socket)
      : program_(std::move(program)), socket_(std::move(socket)) {
    const ProgramResult started =
        command({"new-session", "-d", "-x", "80", "-y", "25", "sleep 60"});
    startProblem_ = started.status == 0 ? "" : "tmux new-session: " + started.err;
    const std::string pid = command({"display", "-p", "#{pid}"}).out;
    serverPid_ = static_cast<pid_t>(std::atol(pid.c_str()));
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  ~TmuxServer() {
    (void)command({"kill-server"});
    if (serverPid_ <= 0) return;
    // The server is no child of this process; make sure it has gone before the test ends.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (::kill(serverPid_, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::kill(serverPid_, 0) == 0) ::kill(serverPid_, SIGKILL);
  }

  /// Empty once the server runs; otherwise why it does not.
  [[nodiscard]] const std::string& startProblem() const { return startProblem_; }

  ProgramResult command(const std::vector<std::string>& arguments) {
    // No configuration of the user's: the pane is what the defaults make it.
    std::vector<std::string> full = {"-f", "/dev/null", "-S", socket_.string()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    RunningProgram tmux(program_, full, {});
    return tmux.wait(10000);
  }

 private:
  std::string program_;
  std::filesystem::path socket_;
  std::string startProblem_;
  pid_t serverPid_ = 0;
};

TEST(CallerScreen, TheTitleIsCyanAndTheMessageTwoLinesBelowIt) {
  const std::string tmux = findOnPath("tmux");
  if (tmux.empty()) {
    GTEST_SKIP() << "tmux is not installed; it draws the caller's screen for this test";
  }
  const TempDir dir;
  TmuxServer server(tmux, dir.path() / "tmux.sock");
  ASSERT_EQ(server.startProblem(), "");
  std::string paneTty = server.command({"display", "-p", "#{pane_tty}"}).out;
  paneTty.erase(paneTty.find_last_not_of('\n') + 1);
  ASSERT_EQ(paneTty.rfind("/dev/", 0), 0U) << paneTty;
  const Fd pane = openTty(paneTty);
  ASSERT_TRUE(pane.valid());
  const termios modes = terminalModes(pane.get());

  const std::string message = "Hello from the door";
  const ProgramResult result =
      runBrivet({"-P1", "-T", message}, {"BRIVET_COM1=" + paneTty}, dir.path().string(), 10000);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(sameModes(terminalModes(pane.get()), modes)) << "the tty's modes were not restored";

  // tmux draws what it reads in its own time.
  std::string plain;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (plain.find(message) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plain = server.command({"capture-pane", "-p"}).out;
  }
  const std::string coloured = server.command({"capture-pane", "-p", "-e"}).out;
  const std::vector<std::string> rows = rowsOf(plain);
  const std::vector<std::string> colouredRows = rowsOf(coloured);

  const std::string title = "Brivet v1.2 by the Brivet developers (2026-12-22)";
  // The clear leaves the cursor where it was, at the top; the form feed moves it down a line.
  std::size_t at = 0;
  while (at < rows.size() && rows[at] != title) ++at;
  ASSERT_LE(at, 1U) << plain;
  ASSERT_GT(rows.size(), at + 2) << plain;
  EXPECT_EQ(rows[at + 1], "") << plain;
  EXPECT_EQ(rows[at + 2], message) << plain;
  for (const std::string stray : {"\x1B", "[0;36m", "[0;37m", "[2J", "\b", "\f"}) {
    EXPECT_EQ(plain.find(stray), std::string::npos) << "stray \"" << stray << "\": " << plain;
  }

  ASSERT_GT(colouredRows.size(), at) << coloured;
  // SGR 36, alone or among other attributes, right before the title.
  const std::string& row = colouredRows[at];
  const std::size_t titleAt = row.find(title);
  ASSERT_NE(titleAt, std::string::npos) << row;
  const std::size_t sgrAt = row.rfind("\x1B[", titleAt);
  ASSERT_NE(sgrAt, std::string::npos) << row;
  ASSERT_EQ(row[titleAt - 1], 'm') << row;
  std::istringstream attributes(row.substr(sgrAt + 2, titleAt - 1 - (sgrAt + 2)));
  bool cyan = false;
  for (std::string attribute; std::getline(attributes, attribute, ';');) cyan |= attribute == "36";
  EXPECT_TRUE(cyan) << row;
}

}  // namespace

namespace {

// s as one word for sh.
std::string shellWord(const std::string& s) {
  std::string quoted = "'";
  for (const char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs the door on the pane, so its standard output is the terminal, and returns the pane's
// text once the door has ended and the pane shows drawn; status is the door's exit status.
std::string runOnPane(TmuxServer& server, const std::vector<std::string>& env,
                      const std::vector<std::string>& arguments, const std::string& drawn,
                      int& status) {
  const Command door = brivetCommand(arguments);
  std::string line = "exec env";
  for (const std::string& setting : env) line += " " + shellWord(setting);
  line += " " + shellWord(door.program);
  for (const std::string& argument : door.arguments) line += " " + shellWord(argument);
  status = -1;
  if (server.command({"set-option", "-g", "remain-on-exit", "on"}).status != 0) return "";
  if (server.command({"respawn-pane", "-k", line}).status != 0) return "";
  // Under valgrind the door takes seconds to start.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const std::string dead = server.command({"display", "-p", "#{pane_dead}"}).out;
    if (dead.rfind('1', 0) == 0) {
      status = std::atoi(server.command({"display", "-p", "#{pane_dead_status}"}).out.c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // tmux can see the door end before it has drawn all that the door wrote.
  std::string shown = server.command({"capture-pane", "-p"}).out;
  while (shown.find(drawn) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shown = server.command({"capture-pane", "-p"}).out;
  }
  return shown;
}

TEST(LocalScreen, AUtf8TerminalShowsTheCp437GlyphsThatThePipeGetsAsBytes) {
  const std::string tmux = findOnPath("tmux");
  if (tmux.empty()) {
    GTEST_SKIP() << "tmux is not installed; it draws the local screen for this test";
  }
  const TempDir dir;
  // Boxes, shades, a colour change inside a row, and the graphics below 32; then a row drawn
  // alike in every case.
  const std::string screen =
      "\xC9\xCD\xCD\xCD\xCD\xBB\n"
      "\xBA\x1B[1;33m\xB0\xB1\xB2\xDB\x1B[0m\xBA\n"
      "\xC8\xCD\xCD\xCD\xCD\xBC\n"
      "\x03\x04\x05\x06 \x0E\x7F\n"
      "The end\n";
  const std::string file = dir.write("box.ans", screen);
  const std::vector<std::string> drawn = {"╔════╗", "║░▒▓█║", "╚════╝", "♥♦♣♠ ♫⌂"};

  struct Case {
    std::string what;
    std::vector<std::string> env;
    bool glyphs;
  };
  const std::vector<Case> cases = {
      {"UTF-8 locale", {"LC_ALL=C.UTF-8"}, true},
      {"UTF-8 locale, BRIVET_ECHO=raw", {"LC_ALL=C.UTF-8", "BRIVET_ECHO=raw"}, false},
      {"C locale", {"LC_ALL=C", "LANG=C"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxServer server(tmux, dir.path() / "tmux.sock");
    ASSERT_EQ(server.startProblem(), "");
    int status = -1;
    const std::string shown = runOnPane(server, c.env, {"-P0", "-F" + file}, "The end", status);
    EXPECT_EQ(status, 0) << shown;
    const std::vector<std::string> rows = rowsOf(shown);
    for (const std::string& row : drawn) {
      const bool found = std::find(rows.begin(), rows.end(), row) != rows.end();
      EXPECT_EQ(found, c.glyphs) << row << " in:\n" << shown;
    }
    EXPECT_EQ(shown.find("[1;33m"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[0m"), std::string::npos) << shown;
  }

  // Beside it, the same run into a pipe in the same locale: the file's bytes as they are.
  const ProgramResult piped =
      runBrivet({"-P0", "-F" + file}, {"LC_ALL=C.UTF-8"}, dir.path().string(), 20000);
  EXPECT_EQ(piped.status, 0) << piped.err;
  std::string sent;  // each line of the file is sent with CR LF after it
  for (const char c : screen) sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(piped.out, withConsoleLineEnds(framed(sent)));
}

}  // namespace
