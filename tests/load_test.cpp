// Many nodes at once: 64 doors, each on its own pty or socket with its own text file, all
// sending together. Every caller must receive exactly its own bytes.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::RunningProgram;
using testing_support::StartOptions;
using testing_support::TempDir;

constexpr int kDoors = 64;
constexpr std::size_t kFileBytes = std::size_t{256} * 1024;

struct Node {
  testing_support::Fd caller;
  std::string expected;
  std::string received;
  std::unique_ptr<RunningProgram> door;
  bool hungUp = false;
};

// A text that differs for every node, so a byte delivered to the wrong caller shows.
std::string bulletinFor(int node, std::string& sent) {
  std::string file;
  for (int line = 0; file.size() < kFileBytes; ++line) {
    std::string text = "node " + std::to_string(node) + " line " + std::to_string(line) + " ";
    text.append(static_cast<std::size_t>(line % 97), static_cast<char>('a' + node % 26));
    file += text + "\r\n";
    sent += text + "\r\n";
  }
  return file;
}

TEST(ManyNodes, EveryCallerReceivesExactlyItsOwnBytes) {
  TempDir dir;
  std::vector<Node> nodes(kDoors);
  for (int i = 0; i < kDoors; ++i) {
    Node& node = nodes[static_cast<std::size_t>(i)];
    std::string sent;
    const std::string name = "node" + std::to_string(i) + ".txt";
    dir.write(name, bulletinFor(i, sent));
    node.expected = testing_support::framed(sent);

    testing_support::Fd doorEnd;
    if (i % 2 == 0) {
      testing_support::Pty pty = testing_support::openPty();
      node.caller = std::move(pty.master);
      doorEnd = testing_support::openTty(pty.slavePath);
    } else {
      std::tie(node.caller, doorEnd) = testing_support::socketPair(SOCK_STREAM);
    }
    ASSERT_TRUE(node.caller.valid() && doorEnd.valid());
    StartOptions options;
    options.cwd = dir.path().string();
    options.env = {"BRIVET_COM1=fd:" + std::to_string(doorEnd.get())};
    options.inheritedFds = {doorEnd.get()};
    const testing_support::Command door = testing_support::brivetCommand({"-P1", "-F" + name});
    node.door = std::make_unique<RunningProgram>(door.program, door.arguments, options);
    doorEnd.reset();
    ASSERT_TRUE(node.door->started());
  }

  // Read every caller's line until its door has ended and the line has nothing more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  std::vector<pollfd> fds(kDoors);
  for (int open = kDoors; open > 0 && std::chrono::steady_clock::now() < deadline;) {
    for (int i = 0; i < kDoors; ++i) {
      fds[static_cast<std::size_t>(i)] = {nodes[static_cast<std::size_t>(i)].hungUp
                                              ? -1
                                              : nodes[static_cast<std::size_t>(i)].caller.get(),
                                          POLLIN, 0};
    }
    if (::poll(fds.data(), fds.size(), 100) < 0) break;
    for (int i = 0; i < kDoors; ++i) {
      Node& node = nodes[static_cast<std::size_t>(i)];
      const pollfd& p = fds[static_cast<std::size_t>(i)];
      if (node.hungUp || p.revents == 0) continue;
      char buffer[16384];
      const ssize_t n = ::read(node.caller.get(), buffer, sizeof buffer);
      if (n > 0) {
        node.received.append(buffer, static_cast<std::size_t>(n));
      } else {
        node.hungUp = true;  // the door has ended and closed its end (EIO on a pty)
        --open;
      }
    }
  }

  std::vector<double> seconds;
  for (int i = 0; i < kDoors; ++i) {
    Node& node = nodes[static_cast<std::size_t>(i)];
    const testing_support::ProgramResult result = node.door->wait(5000);
    node.caller.reset();
    EXPECT_EQ(result.status, 0) << "node " << i << ": " << result.err;
    EXPECT_EQ(testing_support::firstDifference(node.received, node.expected), "") << "node " << i;
    seconds.push_back(std::chrono::duration<double>(result.wallTime()).count());
  }
  // Sharing the CPU slows every door alike; none may be starved by the others.
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("64 doors: fastest %.2f s, median %.2f s, slowest %.2f s\n", seconds.front(), median,
              seconds.back());
  EXPECT_LT(seconds.back(), 3 * median + 1.0);
}

}  // namespace
