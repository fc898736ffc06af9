// The launch recipes under examples/recipes, each run the way its BBS would run it, against a pty
// or socket standing in for the BBS and its caller.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::doorSys;
using testing_support::dorinfo;
using testing_support::Fd;
using testing_support::framed;
using testing_support::kOpening;
using testing_support::kTitle;
using testing_support::Pty;
using testing_support::recipe;
using testing_support::Relayed;
using testing_support::RunningScript;
using testing_support::sameModes;
using testing_support::ScriptLaunch;
using testing_support::ScriptResult;
using testing_support::telnetDoubled;
using testing_support::TempDir;
using testing_support::terminalModes;
using testing_support::withConsoleLineEnds;
namespace fs = std::filesystem;

// A line feed that a cooked tty would turn into CR LF, and 0xFF bytes that telnet doubles.
const std::string kScreen = "\x1B[1;33mNews\xFF today\r\n\xFF\xFF\n";
const std::string kScreenSent = "\x1B[1;33mNews\xFF today\r\n\xFF\xFF\r\n";

constexpr int kTimeoutMs = 20000;

// As a BBS relays its door's line: while the door runs it passes on what has come; once the door
// has ended, it takes only what is already there.
Relayed relayWhileRunning(int fd, RunningScript& script) {
  return testing_support::relayWhileRunning(
      fd, [&script] { return !script.ended(); }, kTimeoutMs);
}

// The caller's telnet connection as a BBS holds it: {the caller's end, the BBS's end}.
std::pair<Fd, Fd> callerConnection() {
  std::uint16_t port = 0;
  const Fd listener = testing_support::listenOnLoopback(port);
  Fd caller = testing_support::connectToLoopback(port);
  return {std::move(caller), testing_support::acceptWithin(listener.get(), kTimeoutMs)};
}

class RecipeTest : public ::testing::Test {
 protected:
  RecipeTest() {
    // A space in the node's folder catches a wrapper that leaves a name unquoted.
    node = (dir.path() / "node 1").string();
    dir.write("node 1/DOOR.SYS", doorSys("COM1:"));
    dir.write("node 1/my screen.ans", kScreen);
    // A wrapper runs one program by name, so the test wrapper's words go into a script of their
    // own, named with spaces as the node's folder is.
    door =
        testing_support::brivetUnderWrapper((dir.path() / "door under the test wrapper").string());
  }

  [[nodiscard]] ScriptLaunch launch(const std::string& name,
                                    const std::vector<std::string>& arguments) const {
    ScriptLaunch l;
    l.script = recipe(name);
    l.arguments = arguments;
    l.env = {"BRIVET=" + door};
    l.cwd = node;
    return l;
  }
  [[nodiscard]] std::string at(const std::string& name) const {
    return (fs::path(node) / name).string();
  }

  TempDir dir;
  std::string node;
  std::string door;  // what BRIVET names
};

TEST_F(RecipeTest, SerialNodeCallerGetsTheMessageOnceWhicheverPortTheDropFileNames) {
  const Pty line = testing_support::openPty();
  // The node's line stays open on the BBS's side, as a serial port's does.
  const Fd held = testing_support::openTty(line.slavePath);
  ASSERT_TRUE(held.valid());
  struct Case {
    std::string dropFile, portLine;
    bool local;
  };
  const std::vector<Case> cases = {
      {"DOOR.SYS", "COM1:", false},
      {"DORINFO1.DEF", "COM2", false},
      {"DOOR.SYS", "COM8:", false},
      {"DOOR.SYS", "COM0:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropFile + " " + c.portLine);
    dir.write("node 1/" + c.dropFile,
              c.dropFile == "DORINFO1.DEF" ? dorinfo(c.portLine) : doorSys(c.portLine));
    const termios found = terminalModes(line.master.get());
    RunningScript script(
        launch("serial-node.sh", {line.slavePath, at(c.dropFile), "-Fmy screen.ans"}));
    const Relayed caller = relayWhileRunning(line.master.get(), script);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(caller.whileRunning + caller.afterwards, c.local ? "" : framed(kScreenSent));
    EXPECT_EQ(result.out, withConsoleLineEnds(framed(kScreenSent)));
    EXPECT_TRUE(sameModes(terminalModes(line.master.get()), found));
  }
}

TEST_F(RecipeTest, SocketHandleCallerGetsTheMessageAndTheBbsKeepsTheConnection) {
  struct Case {
    int number;
    int flags;  // the BBS's file flags on its end
    std::vector<std::string> telnet;
    std::string sent;
    std::vector<std::string> env;
    bool echoed;  // on the BBS's standard output
  };
  const std::vector<Case> cases = {
      {5, 0, {}, framed(kScreenSent), {}, false},
      {12, O_NONBLOCK, {"telnet"}, telnetDoubled(framed(kScreenSent)), {}, false},
      {7, 0, {}, framed(kScreenSent), {"BRIVET_KEEP_ECHO=yes"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    fs::remove(at("brivet.log"));
    const auto [caller, bbs] = callerConnection();
    ASSERT_TRUE(bbs.valid());
    ASSERT_EQ(::fcntl(bbs.get(), F_SETFL, c.flags), 0);

    std::vector<std::string> arguments = {std::to_string(c.number), at("DOOR.SYS")};
    arguments.insert(arguments.end(), c.telnet.begin(), c.telnet.end());
    arguments.insert(arguments.end(), {"-Fmy screen.ans"});
    ScriptLaunch l = launch("socket-handle.sh", arguments);
    l.env.insert(l.env.end(), c.env.begin(), c.env.end());
    l.inherited = {{bbs.get(), c.number}};
    RunningScript script(l);
    const Relayed got = relayWhileRunning(caller.get(), script);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(got.whileRunning + got.afterwards, c.sent);
    // Off the BBS's console: the echo unless asked for, and messages always.
    EXPECT_EQ(result.out, c.echoed ? withConsoleLineEnds(framed(kScreenSent)) : "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(at("brivet.log")));

    // Back at the BBS: the connection is still up, in the mode the BBS left it.
    EXPECT_EQ(::fcntl(bbs.get(), F_GETFL) & O_NONBLOCK, c.flags);
    ASSERT_EQ(::write(bbs.get(), "menu", 4), 4);
    EXPECT_EQ(testing_support::readAtLeast(caller.get(), 4, kTimeoutMs).bytes, "menu");
  }
}

// The BBS's side of a pty it runs the door on: the door's terminal in a session of its own.
struct DoorTerminal {
  Pty pty = testing_support::openPty();
  Fd slave = testing_support::openTty(pty.slavePath);
};

// The caller gets only what the door sends, never its echo or its messages, which go to the
// node log; and the BBS has its pty back as it was, however the run ends.
TEST_F(RecipeTest, PtyStdioCallerGetsOnlyTheMessageAndTheNodeLogTheRest) {
  dir.write("node 1/DORINFO1.DEF", dorinfo("COM9"));
  struct Case {
    std::vector<std::string> arguments;
    std::string logSetting;  // BRIVET_NODE_LOG, or empty for the default
    int status;
    std::string caller;
    /// The caller had it all while the door ran: the door stayed on the line for its wait.
    bool allWhileRunning;
    std::string logged;  // in the node log; empty: not looked at, unless exactly is set
    bool exactly;        // the node log is there and holds logged and nothing else
  };
  const std::vector<Case> cases = {
      {{at("DOOR.SYS"), "-Fmy screen.ans"}, "", 0, framed(kScreenSent), true, "", true},
      {{at("DOOR.SYS"), "-X"}, "", 1, "", false, "ERROR: Invalid option \"-X\".", false},
      {{at("MISSING.SYS"), "-THi"},
       at("../node.log"),
       1,
       "",
       false,
       "ERROR: " + at("MISSING.SYS") + " couldn't be opened.",
       false},
      {{at("DOOR.SYS"), "-Fmissing.ans"},
       "",
       3,
       kOpening + kTitle,
       false,
       "ERROR: An error occured while trying to open missing.ans.",
       false},
      // This one message goes out with the echo, to /dev/null; the status tells the BBS.
      {{at("DORINFO1.DEF"), "-THi"}, "", 1, "", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const std::string log = c.logSetting.empty() ? at("brivet.log") : c.logSetting;
    fs::remove(log);
    DoorTerminal terminal;
    ASSERT_TRUE(terminal.slave.valid());
    ScriptLaunch l = launch("pty-stdio.sh", c.arguments);
    if (!c.logSetting.empty()) l.env.push_back("BRIVET_NODE_LOG=" + c.logSetting);
    l.terminal = terminal.slave.get();
    const termios found = terminalModes(terminal.pty.master.get());
    RunningScript script(l);
    terminal.slave = Fd();  // the door holds the only slave now, as under a BBS

    const Relayed caller = relayWhileRunning(terminal.pty.master.get(), script);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(caller.whileRunning + caller.afterwards, c.caller);
    if (c.allWhileRunning) {
      EXPECT_EQ(caller.whileRunning, c.caller);
      EXPECT_EQ(caller.afterwards, "");
    }
    EXPECT_TRUE(sameModes(terminalModes(terminal.pty.master.get()), found));
    const std::string logged = testing_support::readFile(log);
    if (c.exactly) {
      EXPECT_TRUE(fs::exists(log));
      EXPECT_EQ(logged, c.logged);
    } else if (!c.logged.empty()) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
  }
}

TEST_F(RecipeTest, PtyStdioCallerHangingUpMidScreenEndsTheDoorAtOnce) {
  // Far more than a pty holds, so that the door is still sending when the caller goes.
  std::string big;
  while (big.size() < 400000) big += "A line of a long screen, sent while the caller listens.\r\n";
  dir.write("node 1/long.ans", big);
  dir.write("node 1/IN_USE.flg", "node 1\n");
  DoorTerminal terminal;
  ASSERT_TRUE(terminal.slave.valid());
  ScriptLaunch l = launch("pty-stdio.sh", {at("DOOR.SYS"), "-Flong.ans", "-W60000"});
  l.terminal = terminal.slave.get();
  RunningScript script(l);
  terminal.slave = Fd();

  const std::string caller =
      testing_support::readAtLeast(terminal.pty.master.get(), 1000, 10000).bytes;
  ASSERT_GE(caller.size(), 1000U);
  terminal.pty.master = Fd();  // the BBS lets the pty go when its caller hangs up
  const auto hungUp = std::chrono::steady_clock::now();
  const ScriptResult result = script.finish(kTimeoutMs);
  EXPECT_LT(std::chrono::steady_clock::now() - hungUp,
            std::chrono::seconds(2) * testing_support::wrapperSlowdown());
  EXPECT_EQ(result.status, 100);
  EXPECT_FALSE(fs::exists(at("IN_USE.flg")));
  EXPECT_NE(dir.read("node 1/brivet.log").find("carrier was lost"), std::string::npos);
}

// On a loopback port and on a Unix-domain socket's path; the echo and the messages stay off the
// BBS's console, as BRIVET_KEEP_ECHO=yes would not have it.
TEST_F(RecipeTest, TcpConnectDoorConnectsBackAndEndsTheConnectionCleanly) {
  struct Case {
    bool onPath;
    std::vector<std::string> telnet;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {false, {}, framed(kScreenSent)},
      {false, {"telnet"}, telnetDoubled(framed(kScreenSent))},
      {true, {}, framed(kScreenSent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.onPath ? "a path" : "a port") +
                 (c.telnet.empty() ? "" : ", telnet"));
    std::uint16_t port = 0;
    const std::string path = at("bbs.sock");
    fs::remove(path);
    const Fd bbs =
        c.onPath ? testing_support::listenOnPath(path) : testing_support::listenOnLoopback(port);
    std::vector<std::string> arguments = {c.onPath ? path : std::to_string(port), at("DOOR.SYS")};
    arguments.insert(arguments.end(), c.telnet.begin(), c.telnet.end());
    arguments.insert(arguments.end(), {"-Fmy screen.ans"});
    RunningScript script(launch("tcp-connect.sh", arguments));
    Fd connection = testing_support::acceptWithin(bbs.get(), kTimeoutMs);
    ASSERT_TRUE(connection.valid());
    EXPECT_EQ(testing_support::readUntilEnd(connection.get(), kTimeoutMs).bytes, c.sent);
    // The BBS closes its side once it has read the door's end, which the door waits for.
    connection = Fd();
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.read("node 1/brivet.log"), "");
  }
}

// Each recipe, run with a stand-in door that reports what it was started as, found each way a
// recipe finds its door.
TEST_F(RecipeTest, EveryRecipeBecomesTheDoorWithItsArgumentsAndSetting) {
  const std::string report =
      "#!/bin/sh\n"
      "{ echo \"pid=$$\"; echo \"door=$0\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
      "  env | grep '^BRIVET_COM' | sort; } >\"$REPORT\"\n";
  const std::string standIn = dir.write("stand in/brivet", report);
  // An install of the recipes and the door under one prefix, a link to one of its recipes from
  // the BBS's folder, and another door first on PATH, which the installed recipes must not run.
  const std::string installed = dir.write("an install/bin/brivet", report);
  const std::string other = dir.write("another install/bin/brivet", "#!/bin/sh\nexit 9\n");
  for (const std::string& program : {standIn, installed, other}) {
    fs::permissions(program, fs::perms::owner_all);
  }
  const fs::path recipes = dir.path() / "an install" / "share" / "brivet" / "recipes";
  fs::create_directories(recipes);
  fs::create_directories(dir.path() / "bbs doors");
  for (const char* name :
       {"serial-node.sh", "socket-handle.sh", "pty-stdio.sh", "tcp-connect.sh"}) {
    fs::copy_file(recipe(name), recipes / name);
    fs::create_symlink(recipes / name, dir.path() / "bbs doors" / name);
  }
  const std::string drop = at("DOOR.SYS");
  const std::vector<std::string> passed = {"-T", "two  words", "*", "", "-W5"};
  const std::string passedLines = "arg=-T\narg=two  words\narg=*\narg=\narg=-W5\n";
  std::string serialSettings;
  for (int n = 1; n <= 8; ++n) {
    serialSettings += "BRIVET_COM" + std::to_string(n) + "=/dev/null,clocal\n";
  }
  struct Case {
    std::string script;
    std::vector<std::string> arguments;
    std::string doorArguments;  // reported before the ones passed through
    std::string settings;
  };
  const std::string dropArgument = "arg=-D" + drop + "\n";
  const std::vector<Case> cases = {
      {"serial-node.sh", {"/dev/null,clocal", drop}, dropArgument, serialSettings},
      {"socket-handle.sh", {"7", drop}, dropArgument, "BRIVET_COM1=fd:7\n"},
      {"socket-handle.sh", {"7", drop, "telnet"}, dropArgument, "BRIVET_COM1=fd:7,telnet\n"},
      {"pty-stdio.sh", {drop}, dropArgument + "arg=-W1500\n", "BRIVET_COM1=fd:0\n"},
      {"pty-stdio.sh",
       {drop, "telnet"},
       dropArgument + "arg=-W1500\n",
       "BRIVET_COM1=fd:0,telnet\n"},
      {"tcp-connect.sh", {"5023", drop}, dropArgument, "BRIVET_COM1=tcp:127.0.0.1:5023\n"},
      {"tcp-connect.sh",
       {"65535", drop, "telnet"},
       dropArgument,
       "BRIVET_COM1=tcp:127.0.0.1:65535,telnet\n"},
      {"tcp-connect.sh",
       {"/run/bbs/node 1.sock", drop},
       dropArgument,
       "BRIVET_COM1=unix:/run/bbs/node 1.sock\n"},
  };
  const char* path = std::getenv("PATH");
  const auto pathFirst = [&](const std::string& folder) {
    return "PATH=" + (dir.path() / folder).string() + ":" + (path != nullptr ? path : "");
  };
  struct Found {
    std::string how;
    std::string folder;  // of the recipe run; empty for the source tree's
    std::string env;
    std::string door;  // the one run
  };
  const std::vector<Found> ways = {
      {"by BRIVET", "", "BRIVET=" + standIn, standIn},
      {"on PATH", "", pathFirst("stand in"), standIn},
      {"installed beside it", recipes.string(), pathFirst("another install/bin"), installed},
      {"through a link to it", (dir.path() / "bbs doors").string(),
       pathFirst("another install/bin"), installed},
      {"installed, by BRIVET", recipes.string(), "BRIVET=" + standIn, standIn},
  };
  for (const auto& c : cases) {
    for (const auto& way : ways) {
      SCOPED_TRACE(c.script + " " + way.how);
      fs::remove(at("report"));
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.end(), passed.begin(), passed.end());
      ScriptLaunch l = launch(c.script, arguments);
      if (!way.folder.empty()) l.script = (fs::path(way.folder) / c.script).string();
      l.env = {"REPORT=" + at("report"), way.env};
      RunningScript script(l);
      const ScriptResult result = script.finish(kTimeoutMs);
      EXPECT_EQ(result.status, 0) << result.err;
      // The same process: the wrapper has replaced itself with the door.
      EXPECT_EQ(dir.read("node 1/report"), "pid=" + std::to_string(script.pid()) +
                                               "\ndoor=" + way.door + "\n" + c.doorArguments +
                                               passedLines + c.settings);
    }
  }
}

TEST_F(RecipeTest, RecipesRefuseBadArgumentsWithTheirUsage) {
  const std::string drop = at("DOOR.SYS");
  // Where a recipe's message goes: where the door's would. Once the node log is known that is
  // the log for every recipe but serial-node.sh; pty-stdio.sh never writes to standard error,
  // which is the caller's screen.
  enum class Said { onStandardError, inNodeLog, nowhere };
  struct Case {
    std::string script;
    std::vector<std::string> arguments;
    std::vector<std::string> env;
    Said said = Said::onStandardError;
  };
  const Said log = Said::inNodeLog;
  const std::vector<Case> cases = {
      {"serial-node.sh", {}, {}},
      {"serial-node.sh", {"/dev/ttyS1"}, {}},
      {"serial-node.sh", {"ttyS1", drop}, {}},
      {"serial-node.sh", {"/dev/no-such-tty", drop}, {}},
      {"serial-node.sh", {drop, drop}, {}},  // a file, not a device
      {"serial-node.sh", {"/dev/null", ""}, {}},
      {"serial-node.sh", {"/dev/null", drop}, {"BRIVET=/no/such/brivet"}},
      {"serial-node.sh", {"/dev/null", drop}, {"BRIVET_CWD=" + at("no such folder")}},
      {"serial-node.sh",
       {"/dev/null", drop},
       {"BRIVET=/no/such/brivet", "BRIVET_NODE_LOG=" + at("node.log")},
       log},
      {"socket-handle.sh", {"5"}, {}},
      {"socket-handle.sh", {"five", drop}, {}, log},
      {"socket-handle.sh", {"-1", drop}, {}, log},
      {"socket-handle.sh", {"", drop}, {}, log},
      {"socket-handle.sh", {"5", ""}, {}},
      {"socket-handle.sh", {"5", drop}, {"BRIVET=/no/such/brivet"}, log},
      {"socket-handle.sh", {"5", drop}, {"BRIVET_KEEP_ECHO=keep"}, log},
      {"socket-handle.sh", {"5", drop}, {"BRIVET_CWD=" + at("no such folder")}, log},
      {"socket-handle.sh",
       {"5", drop},
       {"BRIVET_NODE_LOG=" + at("no such folder/brivet.log")},
       Said::onStandardError},
      {"pty-stdio.sh", {""}, {}, log},
      {"pty-stdio.sh",
       {drop},
       {"BRIVET_NODE_LOG=" + at("no such folder/brivet.log")},
       Said::nowhere},
      {"pty-stdio.sh", {drop}, {"BRIVET=/no/such/brivet"}, log},
      {"pty-stdio.sh", {"-THi"}, {"BRIVET=/no/such/brivet"}, log},
      {"pty-stdio.sh", {"-THi"}, {"BRIVET_CWD=node"}, log},
      {"tcp-connect.sh", {"5023"}, {}},
      {"tcp-connect.sh", {"0", drop}, {}, log},
      {"tcp-connect.sh", {"65536", drop}, {}, log},
      {"tcp-connect.sh", {"1234567", drop}, {}, log},
      {"tcp-connect.sh", {"telnet", drop}, {}, log},
      {"tcp-connect.sh", {"bbs.sock", drop}, {}, log},
      {"tcp-connect.sh", {"/run/bbs,1.sock", drop}, {}, log},
      {"tcp-connect.sh", {"5023", ""}, {}},
      {"tcp-connect.sh", {"5023", drop}, {"BRIVET=/no/such/brivet"}, log},
      {"tcp-connect.sh", {"5023", drop}, {"BRIVET_KEEP_ECHO=keep"}, log},
      {"tcp-connect.sh",
       {"5023", drop},
       {"BRIVET_NODE_LOG=" + at("no such folder/brivet.log")},
       Said::onStandardError},
      {"tcp-connect.sh",
       {"5023", drop},
       {"BRIVET_CWD=" + at("no such folder"), "BRIVET_NODE_LOG=" + at("node.log")},
       log},
  };
  for (const auto& c : cases) {
    std::string shown = c.script;
    for (const auto& a : c.arguments) shown += " '" + a + "'";
    for (const auto& e : c.env) shown += " " + e;
    SCOPED_TRACE(shown);
    fs::remove(at("brivet.log"));
    fs::remove(at("node.log"));
    ScriptLaunch l = launch(c.script, c.arguments);
    l.env.insert(l.env.end(), c.env.begin(), c.env.end());
    RunningScript script(l);
    const ScriptResult result = script.finish(kTimeoutMs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string logged = dir.read("node 1/brivet.log") + dir.read("node 1/node.log");
    const std::string& said = c.said == Said::onStandardError ? result.err : logged;
    if (c.said == Said::nowhere) {
      EXPECT_EQ(result.err + logged, "");
      continue;
    }
    EXPECT_EQ(said.rfind(c.script + ": ", 0), 0U) << said;
    EXPECT_NE(said.find("\nusage: " + c.script + " "), std::string::npos) << said;
    if (c.said == Said::inNodeLog) {
      EXPECT_EQ(result.err, "");
    }
  }
}

}  // namespace
