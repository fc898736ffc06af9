// The door set up as docs/bbs/ tells a sysop to set it up, run the way each BBS package runs
// it: the arguments it passes, the environment it gives, the folder it starts the door in and
// the drop files it writes. The caller and the BBS are played by this test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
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
    door = testing_support::brivetUnderWrapper((dir.path() / "bin" / "brivet").string());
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
  std::string door;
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

// Magicka, stdio = true: the same two arguments, NODE SOCKET, on a pty Magicka reads to the
// end; the script of docs/bbs/magicka.md gives each node its own folder, log and flag. Behind
// Magicka itself -W0 kept callers waiting 5 s for the menu, which this relay does not imitate:
// the recipe's -W1500 stays.
TEST_F(BbsGuideTest, MagickaStdioDoor) {
  const std::string news = write("magicka/doors/news-stdio.sh",
                                 "#!/bin/sh\n"
                                 "# Magicka runs this as: news-stdio.sh NODE SOCKET\n"
                                 "BRIVET_CWD=node\n"
                                 "export BRIVET_CWD\n"
                                 "exec " +
                                     recipe("pty-stdio.sh") + " " + at("magicka") +
                                     "/node$1/door.sys -F" + screen + "\n");
  fs::permissions(news, fs::perms::owner_all);
  for (const std::string node : {"1", "12"}) {
    SCOPED_TRACE("node " + node);
    write("magicka/node" + node + "/door.sys", doorSys("COM1:"));
    const Pty pty = openPty();
    Fd slave = openTty(pty.slavePath);
    ASSERT_TRUE(slave.valid());
    ScriptLaunch l;
    l.script = news;
    l.arguments = {node, "4"};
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
    EXPECT_TRUE(fs::exists(at("magicka/node" + node + "/brivet.log")));
    EXPECT_EQ(readFile(at("magicka/node" + node + "/brivet.log")), "");
  }
  EXPECT_FALSE(fs::exists(at("magicka/brivet.log")));
}

// Magicka appends NODE SOCKET to a door line of the sysop's own, and the door takes "1" for an
// option it does not know: the reason every Magicka door goes through a script.
TEST_F(BbsGuideTest, MagickaBareDoorLineStopsAtTheNodeNumber) {
  const std::string drop = write("magicka/node1/door.sys", doorSys("COM1:"));
  const ScriptResult result =
      runBrivet({"-D" + drop, "-F" + screen, "1", "4"}, {}, at("magicka"), kTimeoutMs);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Invalid option \"1\"."), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// WWIV 5 runs a chain's command line as /bin/bash -c LINE, in the node's temp folder (Launch
// From: Temp/Node Directory), its placeholders replaced: %R door.sys, %D dorinfo1.def, %E
// door32.sys, %H the caller's socket, %Z the listen port or path, %N the node, %I the temp
// folder. The door inherits wwivd's listening socket and nodeinuse.N besides the caller's line.
class WwivNode {
 public:
  static constexpr int kNode = 2;
  static constexpr int kListenerFd = 3;
  static constexpr int kNodeInUseFd = 4;
  static constexpr int kCallerFd = 6;

  explicit WwivNode(const TempDir& dir) : root_(dir.path() / "wwiv") {
    fs::create_directories(temp());
    fs::create_directories(root_ / "e" / std::to_string(kNode) / "scratch");
    fs::create_directories(root_ / "logs");
    bashC_ = dir.write("wwiv/bash-c", "#!/bin/sh\nexec /bin/bash -c \"$1\"\n");
    std::uint16_t port = 0;
    wwivd_ = listenOnLoopback(port);
    const std::string inUse = dir.write("wwiv/nodeinuse." + std::to_string(kNode), "");
    nodeInUse_ = Fd(::open(inUse.c_str(), O_RDONLY | O_CLOEXEC));
  }

  [[nodiscard]] std::string temp() const {
    return (root_ / "e" / std::to_string(kNode) / "temp").string();
  }
  [[nodiscard]] std::string scratch(const std::string& name) const {
    return (root_ / "e" / std::to_string(kNode) / "scratch" / name).string();
  }
  [[nodiscard]] std::string log() const {
    return (root_ / "logs" / ("node" + std::to_string(kNode) + ".log")).string();
  }

  /// The chain's command line with what WWIV puts for each placeholder; listen: %Z.
  [[nodiscard]] std::string substituted(const std::string& line,
                                        const std::string& listen = "") const {
    const std::map<char, std::string> values = {{'R', temp() + "/door.sys"},
                                                {'D', temp() + "/dorinfo1.def"},
                                                {'E', temp() + "/door32.sys"},
                                                {'H', std::to_string(kCallerFd)},
                                                {'Z', listen},
                                                {'N', std::to_string(kNode)},
                                                {'I', temp()},
                                                {'%', "%"}};
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto value = i + 1 < line.size() ? values.find(line[i + 1]) : values.end();
      if (line[i] == '%' && value != values.end()) {
        out += value->second;
        ++i;
      } else {
        out += line[i];
      }
    }
    return out;
  }

  /// line, as the chain editor holds it, started the way wwivd starts it; extra: more
  /// descriptors the door inherits, {here, there}.
  [[nodiscard]] ScriptLaunch launch(const std::string& door, const std::string& line,
                                    const std::string& listen = "",
                                    const std::vector<std::pair<int, int>>& extra = {}) const {
    ScriptLaunch l;
    l.script = bashC_;
    l.arguments = {substituted(line, listen)};
    l.env = {"BRIVET=" + door, "WWIV_INSTANCE=" + std::to_string(kNode), "BBS=WWIV",
             "DSZLOG=" + temp() + "/dsz.log"};
    l.cwd = temp();
    l.inherited = {{wwivd_.get(), kListenerFd}, {nodeInUse_.get(), kNodeInUseFd}};
    l.inherited.insert(l.inherited.end(), extra.begin(), extra.end());
    return l;
  }

 private:
  fs::path root_;
  std::string bashC_;
  Fd wwivd_;
  Fd nodeInUse_;
};

// WWIV's STDIO relay: one byte per select(), each LF sent as CR LF, no 0xFF escaped, and not
// another byte once the door has exited. What it returns is the caller's raw telnet stream.
std::string wwivStdioRelay(int master, RunningScript& script) {
  std::string caller;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (Clock::now() < deadline && !script.ended()) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char byte = 0;
    if (::read(master, &byte, 1) != 1) break;
    caller += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
  }
  return caller;
}

// WWIV's listen modes: about 1 KB each 100 ms passed on to the caller, each 0xFF doubled by
// WWIV's own telnet layer; the door SIGKILLed when its connection ends; and what is unread
// when the door has exited, dropped.
std::string wwivListenRelay(int connection, RunningScript& script) {
  std::string caller;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (Clock::now() < deadline && !script.ended()) {
    pollfd p{connection, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(connection, buffer, sizeof buffer);
    if (n <= 0) {
      ::kill(script.pid(), SIGKILL);
      break;
    }
    caller += telnetDoubled(std::string(buffer, static_cast<std::size_t>(n)));
    ::poll(nullptr, 0, 100);
  }
  return caller;
}

// WWIV, Exec Mode DOOR32 (Socket): the caller's raw telnet socket is %H, and wwivd's own
// console is standard output and error. Its door.sys and dorinfo1.def have LF line ends and COM1
// without a colon; its door32.sys always says comm type 0 on Linux, which is a local logon
// whatever the recipe sets, so the caller gets nothing from it.
TEST_F(BbsGuideTest, WwivSocketMode) {
  struct Case {
    std::string dropFile, content;
    bool callerGetsIt;
  };
  const std::vector<Case> cases = {
      {"door.sys", doorSys("COM1", "\n"), true},
      {"dorinfo1.def", dorinfo("COM1", "\n"), true},
      {"door32.sys", door32("0", std::to_string(WwivNode::kCallerFd)), false},
  };
  const WwivNode node(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropFile);
    write("wwiv/e/2/temp/" + c.dropFile, c.content);
    const char placeholder = c.dropFile == "door.sys"     ? 'R'
                             : c.dropFile == "door32.sys" ? 'E'
                                                          : 'D';
    auto [caller, bbsEnd] = socketPair(SOCK_STREAM);
    ASSERT_TRUE(bbsEnd.valid());
    RunningScript script(node.launch(door,
                                     "BRIVET_NODE_LOG=" + at("wwiv/logs") + "/node%N.log " +
                                         recipe("socket-handle.sh") + " %H %" + placeholder +
                                         " telnet -F" + screen,
                                     "", {{bbsEnd.get(), WwivNode::kCallerFd}}));
    // The door drains until the caller has read everything.
    const std::string expected = c.callerGetsIt ? telnetDoubled(framed(kScreen)) : "";
    std::string got = readAtLeast(caller.get(), expected.size(), kTimeoutMs).bytes;
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    got += readFor(caller.get(), 100).bytes;
    EXPECT_EQ(got, expected);
    // Nothing on wwivd's console, and the log outside the temp folder WWIV empties.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(node.log()));
    EXPECT_EQ(readFile(node.log()), "");
    EXPECT_FALSE(fs::exists(node.temp() + "/brivet.log"));
    // The caller's socket is WWIV's again.
    ASSERT_TRUE(writeWithin(bbsEnd.get(), "menu", 5000));
    EXPECT_EQ(readAtLeast(caller.get(), 4, 5000).bytes, "menu");
    fs::remove(node.temp() + "/" + c.dropFile);
  }
}

// WWIV, Exec Mode STDIO: a pty relayed by WWIV without escaping, so the door doubles each 0xFF,
// and relayed only while the door runs, so the recipe's -W1500 keeps the closing sequence.
TEST_F(BbsGuideTest, WwivStdioMode) {
  std::string longScreen;
  while (longScreen.size() < 20000) longScreen += "\xFF A line of a longer screen.\r\n";
  write("text/long.ans", longScreen);
  struct Case {
    std::string text, file;
  };
  const std::vector<Case> cases = {{kScreen, screen}, {longScreen, at("text/long.ans")}};
  const WwivNode node(dir);
  write("wwiv/e/2/temp/door.sys", doorSys("COM1", "\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Pty pty = openPty();
    Fd slave = openTty(pty.slavePath);
    ASSERT_TRUE(slave.valid());
    ScriptLaunch l = node.launch(door, "BRIVET_NODE_LOG=" + at("wwiv/logs") + "/node%N.log " +
                                           recipe("pty-stdio.sh") + " %R telnet -F" + c.file);
    l.terminal = slave.get();
    RunningScript script(l);
    slave.reset();
    const std::string caller = wwivStdioRelay(pty.master.get(), script);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    // A telnet client reads each doubled 0xFF as one.
    EXPECT_EQ(firstDifference(caller, withConsoleLineEnds(telnetDoubled(framed(c.text)))), "");
    EXPECT_EQ(readFile(node.log()), "");
    EXPECT_FALSE(fs::exists(node.temp() + "/brivet.log"));
  }
}

// WWIV, Exec Mode Listen Socket Port and Listen UNIX Socket: %Z is a loopback port or the path
// of e/N/scratch/wwivexec.sock. The door inherits WWIV's listener too. Its slow relay needs a
// -W as long as the text takes at 10 KB/s. The two modes run apart, as each takes seconds.
enum class ListenMode { socketPort, unixSocket };

// So that test lists and failures name the mode as WWIV's chain editor does.
void PrintTo(ListenMode mode, std::ostream* out) {
  *out << (mode == ListenMode::unixSocket ? "ListenUnixSocket" : "ListenSocketPort");
}

class WwivListenTest : public BbsGuideTest, public ::testing::WithParamInterface<ListenMode> {};

TEST_P(WwivListenTest, ListenModes) {
  const bool unixSocket = GetParam() == ListenMode::unixSocket;
  std::string text;
  while (text.size() < 40000) text += "\xFF A line of a screen that WWIV relays slowly.\r\n";
  write("text/relayed.ans", text);
  const WwivNode node(dir);
  write("wwiv/e/2/temp/door.sys", doorSys("COM1", "\n"));
  std::uint16_t port = 0;
  const std::string path = node.scratch("wwivexec.sock");
  fs::remove(path);
  const Fd listener = unixSocket ? listenOnPath(path) : listenOnLoopback(port);
  ASSERT_TRUE(listener.valid());
  RunningScript script(
      node.launch(door,
                  "BRIVET_NODE_LOG=" + at("wwiv/logs") + "/node%N.log " + recipe("tcp-connect.sh") +
                      " %Z %R -F" + at("text/relayed.ans") + " -W4000",
                  unixSocket ? path : std::to_string(port), {{listener.get(), 5}}));
  const Fd connection = acceptWithin(listener.get(), kTimeoutMs);
  ASSERT_TRUE(connection.valid());
  const std::string caller = wwivListenRelay(connection.get(), script);
  const ScriptResult result = script.finish(kTimeoutMs);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(firstDifference(caller, telnetDoubled(framed(text))), "");
  EXPECT_EQ(readFile(node.log()), "");
}

INSTANTIATE_TEST_SUITE_P(Wwiv, WwivListenTest,
                         ::testing::Values(ListenMode::socketPort, ListenMode::unixSocket),
                         ::testing::PrintToStringParamName());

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
