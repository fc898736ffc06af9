// The door set up as docs/bbs/ tells a sysop to set it up, run the way each BBS package runs
// it: the arguments it passes, the environment it gives, the folder it starts the door in and
// the drop files it writes. The caller and the BBS are played by this test.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 20000;

const std::string kScreen = "\x1B[1;33mNews\xFF today\r\n\xFF\xFF\r\n";

std::string recipe(const std::string& name) {
  return (fs::path(BRIVET_SOURCE_DIR) / "examples" / "recipes" / name).string();
}

// ENiGMA½ gives a door only its config's env: every variable of this process is removed first.
std::vector<std::string> onlyThese(const std::vector<std::string>& given) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    env.push_back(entry.substr(0, entry.find('=')));
  }
  env.insert(env.end(), given.begin(), given.end());
  return env;
}

// What the caller got over a pty, read as a BBS relays it: until the door has ended, then only
// what is already there.
std::string relayUntilTheDoorEnds(int master, RunningScript& script) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (bool ended = false; Clock::now() < deadline;) {
    ended = ended || script.ended();
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, ended ? 0 : 20) <= 0) {
      if (ended) break;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

class BbsGuideTest : public ::testing::Test {
 protected:
  BbsGuideTest() {
    dir.write("text/news.ans", kScreen);
    screen = (dir.path() / "text" / "news.ans").string();
    if (underTestWrapper()) {
      std::string line = "exec";
      for (const auto& word : testWrapper()) line += " '" + word + "'";
      line += " '" + std::string(BRIVET_BINARY) + "' \"$@\"\n";
      door = dir.write("bin/brivet", "#!/bin/sh\n" + line);
      fs::permissions(door, fs::perms::owner_all);
    }
  }

  /// A file the BBS wrote, under the test's folder.
  std::string write(const std::string& name, const std::string& content) const {
    return dir.write(name, content);
  }
  [[nodiscard]] std::string at(const std::string& name) const {
    return (dir.path() / name).string();
  }

  TempDir dir;
  std::string screen;
  std::string door = BRIVET_BINARY;
};

// ENiGMA½, io: stdio: cmd pty-stdio.sh, args ["{dropFilePath}", "-F..."], env with BRIVET and
// BRIVET_CWD only, cwd the door's own folder; the door on a pty that ENiGMA½ stops reading when
// the door exits. It writes COM1 whatever the transport, and DORINFO0.DEF or DORINFOa.DEF past
// node 9.
TEST_F(BbsGuideTest, EnigmaStdioMenuEntry) {
  struct Case {
    std::string dropFile, content;
  };
  const std::vector<Case> cases = {
      {"drop/node1/DOOR.SYS", doorSys("COM1:")},
      {"drop/node1/DORINFO1.DEF", dorinfo("COM1")},
      {"drop/node10/DORINFO0.DEF", dorinfo("COM1")},
      {"drop/node10/DORINFOa.DEF", dorinfo("COM1")},
  };
  fs::create_directories(dir.path() / "doors" / "brivet");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropFile);
    const std::string drop = write(c.dropFile, c.content);
    const std::string node = fs::path(drop).parent_path().string();
    const Pty pty = openPty();
    Fd slave = openTty(pty.slavePath);
    ASSERT_TRUE(slave.valid());
    ScriptLaunch l;
    l.script = recipe("pty-stdio.sh");
    l.arguments = {drop, "-F" + screen};
    l.env = onlyThese({"BRIVET=" + door, "BRIVET_CWD=node"});
    l.cwd = at("doors/brivet");
    l.terminal = slave.get();
    RunningScript script(l);
    slave.reset();
    const std::string caller = relayUntilTheDoorEnds(pty.master.get(), script);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(caller, framed(kScreen));
    EXPECT_TRUE(fs::exists(fs::path(node) / "brivet.log"));
    EXPECT_EQ(readFile(fs::path(node) / "brivet.log"), "");
  }
  EXPECT_FALSE(fs::exists(at("doors/brivet/brivet.log")));
}

// BRIVET_CWD: node puts each node's door in its own folder, so a lost carrier deletes the
// node's IN_USE.flg and no other.
TEST_F(BbsGuideTest, EnigmaEachNodeHasItsOwnInUseFlag) {
  std::string big;
  while (big.size() < 400000) big += "A line of a long screen, sent while the caller listens.\r\n";
  write("text/long.ans", big);
  const std::string drop = write("drop/node2/DOOR.SYS", doorSys("COM1:"));
  write("drop/node2/IN_USE.flg", "node 2\n");
  write("drop/node3/IN_USE.flg", "node 3\n");
  write("doors/brivet/IN_USE.flg", "the door's folder\n");
  Pty pty = openPty();
  Fd slave = openTty(pty.slavePath);
  ASSERT_TRUE(slave.valid());
  ScriptLaunch l;
  l.script = recipe("pty-stdio.sh");
  l.arguments = {drop, "-F" + at("text/long.ans")};
  l.env = onlyThese({"BRIVET=" + door, "BRIVET_CWD=node"});
  l.cwd = at("doors/brivet");
  l.terminal = slave.get();
  RunningScript script(l);
  slave.reset();
  const Received first = readAtLeast(pty.master.get(), 1000, 10000);
  ASSERT_GE(first.bytes.size(), 1000U);
  pty.master.reset();  // the caller hangs up: ENiGMA½ lets the pty go
  const ScriptResult result = script.finish(kTimeoutMs);
  EXPECT_EQ(result.status, 100);
  EXPECT_FALSE(fs::exists(at("drop/node2/IN_USE.flg")));
  EXPECT_TRUE(fs::exists(at("drop/node3/IN_USE.flg")));
  EXPECT_TRUE(fs::exists(at("doors/brivet/IN_USE.flg")));
  EXPECT_NE(readFile(at("drop/node2/brivet.log")).find("carrier was lost"), std::string::npos);
}

// ENiGMA½, io: socket: cmd tcp-connect.sh, args ["{srvPort}", "{dropFilePath}", "-F..."]; the
// BBS listens on a loopback port, relays what comes, and takes its caller back when the
// connection ends.
TEST_F(BbsGuideTest, EnigmaSocketMenuEntry) {
  const std::string drop = write("drop/node1/DOOR.SYS", doorSys("COM1:"));
  fs::create_directories(dir.path() / "doors" / "brivet");
  std::uint16_t port = 0;
  const Fd listener = listenOnLoopback(port);
  ASSERT_TRUE(listener.valid());
  ScriptLaunch l;
  l.script = recipe("tcp-connect.sh");
  l.arguments = {std::to_string(port), drop, "-F" + screen, "-W500"};
  l.env = onlyThese({"BRIVET=" + door, "BRIVET_CWD=node"});
  l.cwd = at("doors/brivet");
  RunningScript script(l);
  Fd bbs = acceptWithin(listener.get(), kTimeoutMs);
  ASSERT_TRUE(bbs.valid());
  const Received message = readAtLeast(bbs.get(), framed(kScreen).size(), kTimeoutMs);
  EXPECT_EQ(message.bytes, framed(kScreen));
  // The -W wait: the caller's session is still the door's.
  EXPECT_FALSE(readFor(bbs.get(), 100).ended);
  const Received rest = readUntilEnd(bbs.get(), kTimeoutMs);
  EXPECT_TRUE(rest.ended);
  EXPECT_EQ(rest.bytes, "");
  bbs.reset();
  const ScriptResult result = script.finish(kTimeoutMs);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
}

// Magicka, stdio = false: it runs the door's command as COMMAND NODE SOCKET in its own folder,
// with the caller's raw telnet connection as SOCKET and lower-case drop files in nodeN/. The
// command is the sysop's script of docs/bbs/magicka.md.
TEST_F(BbsGuideTest, MagickaSocketDoor) {
  struct Case {
    std::string dropFile, content;
  };
  const int socket = 9;
  const std::vector<Case> cases = {
      {"door.sys", doorSys("COM1:")},
      {"dorinfo1.def", dorinfo("COM1")},
      {"door32.sys", door32("2", std::to_string(socket))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropFile);
    write("magicka/node3/" + c.dropFile, c.content);
    const std::string news = write("magicka/doors/news.sh",
                                   "#!/bin/sh\n"
                                   "# Magicka runs this as: news.sh NODE SOCKET\n"
                                   "BRIVET_CWD=node\n"
                                   "export BRIVET_CWD\n"
                                   "exec " +
                                       recipe("socket-handle.sh") + " \"$2\" " + at("magicka") +
                                       "/node$1/" + c.dropFile + " telnet -F" + screen + "\n");
    fs::permissions(news, fs::perms::owner_all);
    auto [caller, bbsEnd] = socketPair(SOCK_STREAM);
    ASSERT_TRUE(bbsEnd.valid());
    ScriptLaunch l;
    l.script = news;
    l.arguments = {"3", std::to_string(socket)};
    l.env = {"BRIVET=" + door};
    l.cwd = at("magicka");
    l.inherited = {{bbsEnd.get(), socket}};
    RunningScript script(l);
    // The door drains until the caller has read everything.
    const Received received =
        readAtLeast(caller.get(), telnetDoubled(framed(kScreen)).size(), kTimeoutMs);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(received.bytes, telnetDoubled(framed(kScreen)));
    // Nothing on Magicka's own console.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(at("magicka/node3/brivet.log")), "");
    // Back at the BBS: its end of the connection is still up.
    ASSERT_TRUE(writeWithin(bbsEnd.get(), "menu", 5000));
    EXPECT_EQ(readAtLeast(caller.get(), 4, 5000).bytes, "menu");
    fs::remove(at("magicka/node3/" + c.dropFile));
  }
}

// Magicka, stdio = true: no arguments at all, on a pty it reads to the end; -W0 loses nothing
// there.
TEST_F(BbsGuideTest, MagickaStdioDoor) {
  const std::string news = write("magicka/doors/news-stdio.sh",
                                 "#!/bin/sh\n"
                                 "exec " +
                                     recipe("pty-stdio.sh") + " -W0 -F" + screen + "\n");
  fs::permissions(news, fs::perms::owner_all);
  const Pty pty = openPty();
  Fd slave = openTty(pty.slavePath);
  ASSERT_TRUE(slave.valid());
  ScriptLaunch l;
  l.script = news;
  l.env = {"BRIVET=" + door};
  l.cwd = at("magicka");
  l.terminal = slave.get();
  RunningScript script(l);
  slave.reset();
  // Magicka reads its door's pty to the end.
  const Received caller = readUntilEnd(pty.master.get(), kTimeoutMs);
  const ScriptResult result = script.finish(kTimeoutMs);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(caller.bytes, framed(kScreen));
  EXPECT_EQ(readFile(at("magicka/brivet.log")), "");
  EXPECT_TRUE(fs::exists(at("magicka/brivet.log")));
}

// Every recipe, with a stand-in door that reports where it runs and what it was given.
TEST_F(BbsGuideTest, EveryRecipeRunsTheDoorInTheNodesFolderWhenAsked) {
  const std::string standIn =
      write("bin/report", "#!/bin/sh\npwd >\"$REPORT\"\nprintf '%s\\n' \"$@\" >>\"$REPORT\"\n");
  fs::permissions(standIn, fs::perms::owner_all);
  const std::string drop = write("drop/node 4/DOOR.SYS", doorSys("COM1:"));
  fs::create_directories(dir.path() / "elsewhere");
  const std::vector<std::pair<std::string, std::vector<std::string>>> recipes = {
      {"serial-node.sh", {"/dev/null,clocal"}},
      {"socket-handle.sh", {"7"}},
      {"pty-stdio.sh", {}},
      {"tcp-connect.sh", {"5023"}},
  };
  for (const auto& [name, before] : recipes) {
    // Relative to where the BBS starts the recipe, as well as a full path.
    for (const std::string& dropArgument : {drop, std::string("../drop/node 4/DOOR.SYS")}) {
      for (const std::string& cwd : {std::string("node"), at("elsewhere")}) {
        std::string shown = name;
        shown += " " + dropArgument;
        shown += " BRIVET_CWD=" + cwd;
        SCOPED_TRACE(shown);
        fs::remove(at("report"));
        ScriptLaunch l;
        l.script = recipe(name);
        l.arguments = before;
        l.arguments.insert(l.arguments.end(), {dropArgument, "-THi"});
        l.env = {"BRIVET=" + standIn, "BRIVET_CWD=" + cwd, "REPORT=" + at("report")};
        l.cwd = at("doors");
        fs::create_directories(l.cwd);
        RunningScript script(l);
        const ScriptResult result = script.finish(kTimeoutMs);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string folder = cwd == "node" ? at("drop/node 4") : cwd;
        // A relative path is made full before the door moves, or it would name another file.
        const std::string given = dropArgument == drop ? drop : at("doors") + "/" + dropArgument;
        std::string expected = folder + "\n-D";
        expected += given + "\n";
        if (name == "pty-stdio.sh") expected += "-W1500\n";
        EXPECT_EQ(readFile(at("report")), expected + "-THi\n");
      }
    }
  }
}

}  // namespace
