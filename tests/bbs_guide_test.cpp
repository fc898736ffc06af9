// The door set up as docs/bbs/ tells a sysop to set it up, run the way each BBS package runs
// it: the arguments it passes, the environment it gives, the folder it starts the door in and
// the drop files it writes. The caller and the BBS are played by this test.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// ENiGMA½ gives a door only its config's env, TERM=xterm and PWD: every variable of this process
// is removed first.
std::vector<std::string> enigmaEnv(const std::vector<std::string>& given, const std::string& cwd) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    env.push_back(entry.substr(0, entry.find('=')));
  }
  env.insert(env.end(), given.begin(), given.end());
  env.insert(env.end(), {"TERM=xterm", "PWD=" + cwd});
  return env;
}

/// A guide of docs/bbs/ as the source tree holds it.
std::string guide(const std::string& name) {
  return readFile(fs::path(BRIVET_SOURCE_DIR) / "docs" / "bbs" / name);
}

/// The body of the first fenced block after the first place text holds marker; empty if none.
std::string blockAfter(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  const auto fence = at == std::string::npos ? at : text.find("\n```", at);
  if (fence == std::string::npos) return "";
  const auto start = text.find('\n', fence + 1) + 1;
  const auto end = text.find("\n```", start - 1);
  return end == std::string::npos ? "" : text.substr(start, end + 1 - start);
}

/// The lines of text's sh blocks, a line continued with a backslash joined to the next.
std::vector<std::string> shellLines(const std::string& text) {
  std::vector<std::string> lines;
  bool inBlock = false;
  bool continued = false;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto end = std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, end - from);
    from = end + 1;
    if (line.starts_with("```")) {
      inBlock = line == "```sh";
      continue;
    }
    if (!inBlock) continue;
    const bool continues = line.ends_with("\\");
    if (continues) line.pop_back();
    if (continued) {
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
    continued = continues;
  }
  return lines;
}

/// The rest of the first line of text, from where it holds marker on, that follows marker.
std::string lineAfter(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return "";
  const auto from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

/// text with each of the prefixes' keys replaced by its value, in one pass.
std::string replacedPrefixes(const std::string& text,
                             const std::vector<std::pair<std::string, std::string>>& prefixes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : prefixes) {
      if (text.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// What the caller got over a pty, read as a BBS relays it: until the door has ended, then only
// what is already there.
std::string relayUntilTheDoorEnds(int master, RunningScript& script) {
  const Relayed got = relayWhileRunning(
      master, [&script] { return !script.ended(); }, kTimeoutMs);
  return got.whileRunning + got.afterwards;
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

  /// A guide's line as it runs here: what it names under /usr/local/share/brivet/ is the source
  /// tree's examples/, and the BBS's /bbs/ is this test's bbs/.
  [[nodiscard]] std::string installedHere(const std::string& text) const {
    const fs::path examples = fs::path(BRIVET_SOURCE_DIR) / "examples";
    return replacedPrefixes(
        text, {{"/usr/local/share/brivet/", examples.string() + "/"}, {"/bbs/", at("bbs") + "/"}});
  }

  /// PATH with brivet-try first, as installed beside the door, and the door by name with it.
  [[nodiscard]] std::string pathWithTheInstall() const {
    const Command tryCommand = targetCommand(BRIVET_TRY_BINARY, {});
    std::string words = "'" + tryCommand.program + "'";
    for (const std::string& word : tryCommand.arguments) words += " '" + word + "'";
    fs::permissions(write("try-bin/brivet-try", "#!/bin/sh\nexec " + words + " \"$@\"\n"),
                    fs::perms::owner_all);
    fs::permissions(write("try-bin/brivet", "#!/bin/sh\nexec '" + door + "' \"$@\"\n"),
                    fs::perms::owner_all);
    return "PATH=" + at("try-bin") + ":" + std::getenv("PATH");
  }

  /// Runs a guide's block of shell lines as the sysop types them; the status.
  int runLines(const std::string& lines) const {
    ScriptLaunch l;
    l.script = write("typed.sh", "set -e\n" + installedHere(lines));
    l.cwd = dir.path().string();
    RunningScript typed(l);
    const ScriptResult result = typed.finish(kTimeoutMs);
    EXPECT_EQ(result.err, "");
    return result.status;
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
    l.cwd = at("doors/brivet");
    l.env = enigmaEnv({"BRIVET=" + door, "BRIVET_CWD=node"}, l.cwd);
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
  l.cwd = at("doors/brivet");
  l.env = enigmaEnv({"BRIVET=" + door, "BRIVET_CWD=node"}, l.cwd);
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
  l.cwd = at("doors/brivet");
  l.env = enigmaEnv({"BRIVET=" + door, "BRIVET_CWD=node"}, l.cwd);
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
// command is the sysop's script of docs/bbs/magicka.md, as it stands there for door.sys, and
// with the other two drop files' names.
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
  const std::string shown =
      blockAfter(guide("magicka.md"), "`/bbs/magicka/doors/news.sh`, executable");
  ASSERT_NE(shown.find("/door.sys"), std::string::npos) << shown;
  write("bbs/text/news.ans", kScreen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropFile);
    write("bbs/magicka/node3/" + c.dropFile, c.content);
    std::string body = shown;
    body.replace(body.find("/door.sys"), 9, "/" + c.dropFile);
    const std::string news = write("bbs/magicka/doors/news.sh", installedHere(body));
    fs::permissions(news, fs::perms::owner_all);
    auto [caller, bbsEnd] = socketPair(SOCK_STREAM);
    ASSERT_TRUE(bbsEnd.valid());
    ScriptLaunch l;
    l.script = news;
    l.arguments = {"3", std::to_string(socket)};
    l.env = {"BRIVET=" + door};
    l.cwd = at("bbs/magicka");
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
    EXPECT_EQ(readFile(at("bbs/magicka/node3/brivet.log")), "");
    // Back at the BBS: its end of the connection is still up.
    ASSERT_TRUE(writeWithin(bbsEnd.get(), "menu", 5000));
    EXPECT_EQ(readAtLeast(caller.get(), 4, 5000).bytes, "menu");
    fs::remove(at("bbs/magicka/node3/" + c.dropFile));
  }
  EXPECT_FALSE(fs::exists(at("bbs/magicka/IN_USE.flg")));
}

// Magicka, stdio = true: the same two arguments, NODE SOCKET, on a pty Magicka reads to the
// end; the script of docs/bbs/magicka.md gives each node its own folder, log and flag. Behind
// Magicka itself -W0 kept callers waiting 5 s for the menu, which this relay does not imitate:
// the recipe's -W1500 stays.
TEST_F(BbsGuideTest, MagickaStdioDoor) {
  const std::string news =
      write("bbs/magicka/doors/news-stdio.sh",
            installedHere(
                blockAfter(guide("magicka.md"), "`/bbs/magicka/doors/news-stdio.sh`, executable")));
  fs::permissions(news, fs::perms::owner_all);
  write("bbs/text/news.ans", kScreen);
  for (const std::string node : {"1", "12"}) {
    SCOPED_TRACE("node " + node);
    write("bbs/magicka/node" + node + "/door.sys", doorSys("COM1:"));
    const Pty pty = openPty();
    Fd slave = openTty(pty.slavePath);
    ASSERT_TRUE(slave.valid());
    ScriptLaunch l;
    l.script = news;
    l.arguments = {node, "4"};
    l.env = {"BRIVET=" + door};
    l.cwd = at("bbs/magicka");
    l.terminal = slave.get();
    RunningScript script(l);
    slave.reset();
    // Magicka reads its door's pty to the end.
    const Received caller = readUntilEnd(pty.master.get(), kTimeoutMs);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(caller.bytes, framed(kScreen));
    EXPECT_TRUE(fs::exists(at("bbs/magicka/node" + node + "/brivet.log")));
    EXPECT_EQ(readFile(at("bbs/magicka/node" + node + "/brivet.log")), "");
  }
  EXPECT_FALSE(fs::exists(at("bbs/magicka/brivet.log")));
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

// door32.md's shell line for a BBS that starts its doors in one folder for every node: the door
// runs in the drop file's folder, so a caller lost mid-screen deletes that node's IN_USE.flg
// alone, and the BBS's console gets neither the echo nor the message.
TEST_F(BbsGuideTest, Door32ShellLineRunsInTheNodesFolder) {
  std::string big;
  while (big.size() < 400000) big += "A line of a long screen, sent while the caller listens.\r\n";
  write("bbs/text/news.ans", big);
  const int handle = 7;
  write("bbs/node1/door32.sys", door32("2", std::to_string(handle)));
  write("bbs/node1/IN_USE.flg", "node 1\n");
  write("bbs/shared/IN_USE.flg", "every node\n");
  std::string line;
  for (const std::string& typed : shellLines(guide("door32.md"))) {
    if (typed.starts_with("sh -c ")) line = typed;
  }
  ASSERT_NE(line, "");
  auto [caller, bbsEnd] = socketPair(SOCK_STREAM);
  ASSERT_TRUE(bbsEnd.valid());
  ScriptLaunch l;
  l.script = write("bbs/door-line.sh", installedHere(line) + "\n");
  // The door as the line names it, on PATH.
  fs::permissions(write("door-bin/brivet", "#!/bin/sh\nexec '" + door + "' \"$@\"\n"),
                  fs::perms::owner_all);
  l.env = {"PATH=" + at("door-bin") + ":" + std::getenv("PATH")};
  l.cwd = at("bbs/shared");
  l.inherited = {{bbsEnd.get(), handle}};
  RunningScript script(l);
  EXPECT_GE(readAtLeast(caller.get(), 1000, kTimeoutMs).bytes.size(), 1000U);
  caller.reset();
  const ScriptResult result = script.finish(kTimeoutMs);
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(at("bbs/node1/IN_USE.flg")));
  EXPECT_TRUE(fs::exists(at("bbs/shared/IN_USE.flg")));
  EXPECT_NE(readFile(at("bbs/node1/brivet.log")).find("carrier was lost"), std::string::npos);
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
  static constexpr int kExecListenerFd = 5;
  static constexpr int kCallerFd = 6;
  static constexpr int kPipeFds[2] = {7, 8};

  explicit WwivNode(const TempDir& dir) : root_(dir.path() / "bbs") {
    fs::create_directories(temp());
    fs::create_directories(root_ / "e" / std::to_string(kNode) / "scratch");
    bashC_ = dir.write("wwivd/bash-c", "#!/bin/sh\nexec /bin/bash -c \"$1\"\n");
    std::uint16_t port = 0;
    wwivd_ = listenOnLoopback(port);
    const std::string inUse = dir.write("bbs/nodeinuse." + std::to_string(kNode), "");
    nodeInUse_ = Fd(::open(inUse.c_str(), O_RDONLY | O_CLOEXEC));
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      pipe_[0] = Fd(ends[0]);
      pipe_[1] = Fd(ends[1]);
    }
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
  /// descriptors the door inherits, {here, there}. withPipes: the pipe pair of the STDIO and
  /// Listen UNIX Socket modes.
  [[nodiscard]] ScriptLaunch launch(const std::string& door, const std::string& line,
                                    const std::string& listen, bool withPipes,
                                    const std::vector<std::pair<int, int>>& extra = {}) const {
    ScriptLaunch l;
    l.script = bashC_;
    l.arguments = {substituted(line, listen)};
    l.env = {"BRIVET=" + door, "WWIV_INSTANCE=" + std::to_string(kNode), "BBS=WWIV",
             "DSZLOG=" + temp() + "/dsz.log"};
    l.cwd = temp();
    l.inherited = {{wwivd_.get(), kListenerFd}, {nodeInUse_.get(), kNodeInUseFd}};
    if (withPipes) {
      l.inherited.insert(l.inherited.end(),
                         {{pipe_[0].get(), kPipeFds[0]}, {pipe_[1].get(), kPipeFds[1]}});
    }
    l.inherited.insert(l.inherited.end(), extra.begin(), extra.end());
    return l;
  }

 private:
  fs::path root_;
  std::string bashC_;
  Fd wwivd_;
  Fd nodeInUse_;
  Fd pipe_[2];
};

// WWIV's STDIO relay: one byte per select(), each LF sent as CR LF, no 0xFF escaped, and not
// another byte once the door has exited. What it returns is the caller's raw telnet stream.
std::string wwivStdioRelay(int master, RunningScript& script) {
  const Relayed got = relayWhileRunning(master, [&script] { return !script.ended(); }, kTimeoutMs,
                                        {.piece = 1, .takeWhatIsLeft = false});
  std::string caller;
  for (const char byte : got.whileRunning) {
    caller += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
  }
  return caller;
}

// WWIV's listen modes: about 1 KB each 100 ms passed on to the caller, each 0xFF doubled by
// WWIV's own telnet layer, the connection read to its end, and then the door SIGKILLed.
std::string wwivListenRelay(int connection, RunningScript& script) {
  const Relayed got = relayWhileRunning(connection, [] { return true; }, kTimeoutMs,
                                        {.piece = 1024, .pauseMs = 100});
  if (got.lineEnded) ::kill(script.pid(), SIGKILL);
  return telnetDoubled(got.whileRunning);
}

// The entries of docs/bbs/wwiv.md as a sysop enters them on a fresh WWIV: the set-up lines
// typed as they stand, each chain's command line as the chain editor keeps it (78 characters),
// and the script it names written as the guide shows it.
class WwivTest : public BbsGuideTest {
 protected:
  WwivTest() : wwiv_(guide("wwiv.md")) {
    const std::string lines = blockAfter(wwiv_, "Make them first");
    EXPECT_NE(lines, "");
    EXPECT_EQ(runLines(lines), 0);
    // The sysop's own text replaces the sample.
    write("bbs/text/news.ans", kScreen);
  }

  /// The chain line of the guide's entry for mode, the script it names made.
  [[nodiscard]] std::string entry(const std::string& mode) const {
    const auto from = wwiv_.find("## Exec Mode: " + mode);
    EXPECT_NE(from, std::string::npos) << mode;
    const std::string section = wwiv_.substr(from, wwiv_.find("\n## ", from + 1) - from);
    const std::string line = lineAfter(section, "B) Filename     : ");
    EXPECT_LE(line.size(), 78U) << line;
    const std::string named = line.substr(0, line.find(' '));
    const std::string body = blockAfter(wwiv_, "`" + named + "`, executable");
    EXPECT_NE(body, "") << named;
    const std::string script = installedHere(named);
    write(fs::relative(script, dir.path()).string(), installedHere(body));
    fs::permissions(script, fs::perms::owner_all);
    return installedHere(line);
  }

  std::string wwiv_;
};

// WWIV, Exec Mode DOOR32 (Socket): the caller's raw telnet socket is %H, and wwivd's own
// console is standard output and error. Its door.sys has LF line ends, its dorinfo1.def CR LF,
// both COM1 without a colon; its door32.sys always says comm type 0 on Linux, which is a local
// logon whatever the recipe sets, so the caller gets nothing from it. WWIV clears the caller's
// screen once the door ends, so the message has to stand for the guide's wait first.
TEST_F(WwivTest, SocketMode) {
  struct Case {
    std::string dropFile, content;
    bool callerGetsIt;
  };
  const std::vector<Case> cases = {
      {"door.sys", doorSys("COM1", "\n"), true},
      {"dorinfo1.def", dorinfo("COM1"), true},
      {"door32.sys", door32("0", std::to_string(WwivNode::kCallerFd)), false},
  };
  const WwivNode node(dir);
  const std::string line = entry("DOOR32 (Socket)");
  ASSERT_NE(line.find(" %R"), std::string::npos) << line;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropFile);
    write("bbs/e/2/temp/" + c.dropFile, c.content);
    const std::string placeholder = c.dropFile == "door.sys"     ? " %R"
                                    : c.dropFile == "door32.sys" ? " %E"
                                                                 : " %D";
    std::string chain = line;
    chain.replace(chain.find(" %R"), 3, placeholder);
    auto [caller, bbsEnd] = socketPair(SOCK_STREAM);
    ASSERT_TRUE(bbsEnd.valid());
    RunningScript script(
        node.launch(door, chain, "", false, {{bbsEnd.get(), WwivNode::kCallerFd}}));
    // The door drains until the caller has read everything.
    const std::string expected = c.callerGetsIt ? telnetDoubled(framed(kScreen)) : "";
    std::string got = readAtLeast(caller.get(), expected.size(), kTimeoutMs).bytes;
    const auto shown = Clock::now();
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(Clock::now() - shown, std::chrono::milliseconds(4000));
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
// and relayed only while the door runs, so the recipe's -W1500 keeps the text's end.
TEST_F(WwivTest, StdioMode) {
  std::string longScreen;
  while (longScreen.size() < 20000) longScreen += "\xFF A line of a longer screen.\r\n";
  const WwivNode node(dir);
  write("bbs/e/2/temp/door.sys", doorSys("COM1", "\n"));
  const std::string line = entry("STDIO");
  for (const std::string& text : {kScreen, longScreen}) {
    SCOPED_TRACE(text.size());
    write("bbs/text/news.ans", text);
    const Pty pty = openPty();
    Fd slave = openTty(pty.slavePath);
    ASSERT_TRUE(slave.valid());
    ScriptLaunch l = node.launch(door, line, "", true);
    l.terminal = slave.get();
    RunningScript script(l);
    slave.reset();
    const std::string caller = wwivStdioRelay(pty.master.get(), script);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    // A telnet client reads each doubled 0xFF as one.
    EXPECT_EQ(firstDifference(caller, withConsoleLineEnds(telnetDoubled(framed(text)))), "");
    EXPECT_EQ(readFile(node.log()), "");
    EXPECT_FALSE(fs::exists(node.temp() + "/brivet.log"));
  }
}

// WWIV, Exec Mode Listen Socket Port and Listen UNIX Socket: %Z is a loopback port or the path
// of e/N/scratch/wwivexec.sock, and WWIV's listener is inherited too. WWIV reads the door's
// connection to its end at 10 KB/s, so the guide's entry needs no -W; the text is short enough
// to be relayed while the door waits for WWIV to close, which WWIV answers with SIGKILL. The two
// modes run apart, as each takes seconds.
enum class ListenMode { socketPort, unixSocket };

// So that test lists and failures name the mode as WWIV's chain editor does.
void PrintTo(ListenMode mode, std::ostream* out) {
  *out << (mode == ListenMode::unixSocket ? "ListenUnixSocket" : "ListenSocketPort");
}

class WwivListenTest : public WwivTest, public ::testing::WithParamInterface<ListenMode> {};

TEST_P(WwivListenTest, ListenModes) {
  const bool unixSocket = GetParam() == ListenMode::unixSocket;
  std::string text;
  while (text.size() < 12000) text += "\xFF A line of a screen that WWIV relays slowly.\r\n";
  write("bbs/text/news.ans", text);
  const WwivNode node(dir);
  write("bbs/e/2/temp/door.sys", doorSys("COM1", "\n"));
  const std::string line = entry(unixSocket ? "Listen UNIX Socket" : "Listen Socket Port");
  std::uint16_t port = 0;
  const std::string path = node.scratch("wwivexec.sock");
  fs::remove(path);
  const Fd listener = unixSocket ? listenOnPath(path) : listenOnLoopback(port);
  ASSERT_TRUE(listener.valid());
  RunningScript script(node.launch(door, line, unixSocket ? path : std::to_string(port), unixSocket,
                                   {{listener.get(), WwivNode::kExecListenerFd}}));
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

// Every brivet-try line of the guides, typed as it stands on a fresh install of the BBS after
// the guide's own set-up lines and scripts: it runs the entry, and the caller gets the message.
TEST_F(BbsGuideTest, EveryTryLineRunsOnAFreshInstall) {
  const std::string path = pathWithTheInstall();
  fs::create_directories(at("tmp"));
  // Where each guide's set-up lines are, before its first brivet-try line.
  const std::vector<std::pair<std::string, std::string>> guides = {
      {"enigma.md", ""},
      {"magicka.md", "overwrites it at that first launch"},
      {"wwiv.md", "Make them first"},
  };
  std::size_t tried = 0;
  for (const auto& [name, setUp] : guides) {
    fs::remove_all(at("bbs"));
    const std::string text = guide(name);
    if (!setUp.empty()) {
      const std::string lines = blockAfter(text, setUp);
      ASSERT_NE(lines, "") << name;
      ASSERT_EQ(runLines(lines), 0) << name;
    }
    // The sysop's own text, where the guide has not put the sample.
    if (!fs::exists(at("bbs/text/news.ans"))) write("bbs/text/news.ans", kScreen);
    // The scripts the guide has the sysop write.
    for (auto named = text.find("`, executable"); named != std::string::npos;
         named = text.find("`, executable", named + 1)) {
      const auto from = text.rfind('`', named - 1) + 1;
      const std::string script = installedHere(text.substr(from, named - from));
      write(fs::relative(script, dir.path()).string(),
            installedHere(blockAfter(text.substr(named), "executable")));
      fs::permissions(script, fs::perms::owner_all);
    }
    for (const std::string& line : shellLines(text)) {
      if (line.find("brivet-try ") == std::string::npos) continue;
      SCOPED_TRACE(name);
      SCOPED_TRACE(line);
      ScriptLaunch l;
      l.script =
          write("typed.sh",
                replacedPrefixes(installedHere(line), {{"/usr/local/bin/brivet", door}}) + "\n");
      l.env = {"BRIVET=" + door, "TMPDIR=" + at("tmp"), path};
      l.cwd = dir.path().string();
      RunningScript typed(l);
      const ScriptResult result = typed.finish(kTimeoutMs);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find("Brivet v1.2"), std::string::npos) << result.out;
      ++tried;
    }
  }
  EXPECT_EQ(tried, 8U);
}

// Every line of the README that runs the installed door or brivet-try, typed as it stands after
// the install: what it names under the package's /usr/share/brivet/ is the source tree's
// examples/, and the files it leaves in /tmp/ are this test's.
TEST_F(BbsGuideTest, ReadmeExamplesRunAsWritten) {
  const std::string path = pathWithTheInstall();
  fs::create_directories(at("tmp"));
  const fs::path examples = fs::path(BRIVET_SOURCE_DIR) / "examples";
  std::size_t tried = 0;
  for (const std::string& line : shellLines(readFile(fs::path(BRIVET_SOURCE_DIR) / "README.md"))) {
    if (!line.starts_with("brivet") && !line.starts_with("BRIVET_")) continue;
    SCOPED_TRACE(line);
    ScriptLaunch l;
    l.script =
        write("typed.sh", replacedPrefixes(line, {{"/usr/share/brivet/", examples.string() + "/"},
                                                  {"/tmp/", at("tmp") + "/"}}) +
                              "\n");
    l.env = {"BRIVET=" + door, "TMPDIR=" + at("tmp"), path};
    l.cwd = dir.path().string();
    RunningScript typed(l);
    const ScriptResult result = typed.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0) << result.err;
    if (line.starts_with("brivet-try ")) {
      EXPECT_NE(result.out.find("Brivet v1.2"), std::string::npos) << result.out;
      EXPECT_NE(result.err.find("the door ended with status 0"), std::string::npos) << result.err;
    }
    ++tried;
  }
  // The first screen's line, one for each other style of brivet-try, and the simulated line.
  EXPECT_EQ(tried, 5U);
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
