// What the caller sees: the door on a real terminal emulator's tty, its screen read back.

#include <signal.h>
#include <unistd.h>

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
