// brivet-try, run as a sysop runs it: the built door and the shipped recipes in each launch
// style, with brivet-try playing the BBS and the caller.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int kTimeoutMs = 30000;

// A line feed, and 0xFF bytes a telnet caller gets doubled.
const std::string kScreen = "\x1B[1;33mNews\xFF today\r\n\xFF\xFF\r\n";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class BrivetTryTest : public ::testing::Test {
 protected:
  BrivetTryTest() {
    screen = dir.write("text/news.ans", kScreen);
    fs::create_directories(dir.path() / "tmp");
    fs::create_directories(dir.path() / "work");
    door = testing_support::brivetUnderWrapper((dir.path() / "bin" / "brivet").string());
  }

  /// Runs brivet-try with arguments in the test's work folder, its node folders made under the
  /// test's own tmp folder.
  [[nodiscard]] ProgramResult run(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& env = {}) const {
    StartOptions options;
    options.env = {"BRIVET=" + door, "TMPDIR=" + at("tmp"), "REPORT=" + at("report")};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.cwd = at("work");
    const testing_support::Command command =
        testing_support::targetCommand(BRIVET_TRY_BINARY, arguments);
    RunningProgram program(command.program, command.arguments, options);
    return program.wait(kTimeoutMs);
  }

  /// An executable script in the test's folder.
  [[nodiscard]] std::string script(const std::string& name, const std::string& body) const {
    std::string path = dir.write(name, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  [[nodiscard]] std::string at(const std::string& name) const {
    return (dir.path() / name).string();
  }

  /// The one node folder brivet-try made.
  [[nodiscard]] std::string nodeFolder(int node = 1) const {
    for (const auto& entry : fs::directory_iterator(dir.path() / "tmp")) {
      return (entry.path() / ("node" + std::to_string(node))).string();
    }
    return {};
  }

  TempDir dir;
  std::string screen;
  std::string door;
};

TEST_F(BrivetTryTest, EveryStyleWithItsRecipeShowsTheCallerTheFramedMessage) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string ffs;          // as the summary counts them
    std::size_t doubled = 0;  // 0xFF bytes that arrived twice
    std::string shown = framed(kScreen);
  };
  const std::string f = "-F" + screen;
  // Off a raw telnet connection the bytes are counted as they came.
  const std::string raw = "(3 0xFF as raw bytes: a doubled one counts twice)";
  const std::vector<Case> cases = {
      {"handle, telnet",
       {"handle", "--", recipe("socket-handle.sh"), "{fd}", "{dropFilePath}", "telnet", f},
       "(3 0xFF, each doubled)",
       3},
      {"handle, escaped by the BBS",
       {"handle", "--", recipe("socket-handle.sh"), "{fd}", "{dropFilePath}", f},
       "(2 0xFF: 1 doubled, 1 single)",
       1,
       // What a telnet caller's end makes of a door that does not escape.
       framed("\x1B[1;33mNews\xFF today\r\n\xFF\r\n")},
      {"handle, DORINFO1.DEF",
       {"--type", "dorinfo1.def", "handle", "--shell",
        recipe("socket-handle.sh") + " %H %D telnet " + f},
       "(3 0xFF, each doubled)",
       3},
      {"handle, DOOR32.SYS and no recipe",
       {"--type", "door32.sys", "handle", "--", door, "-D{dropFilePath}", f},
       "(3 0xFF, each doubled)",
       3},
      {"pty", {"pty", "--", recipe("pty-stdio.sh"), "{dropFilePath}", f}, raw},
      {"pty, doubled by the door as for WWIV's STDIO",
       {"pty", "--", recipe("pty-stdio.sh"), "{dropFilePath}", "telnet", f},
       "(6 0xFF as raw bytes: a doubled one counts twice)",
       0,
       telnetDoubled(framed(kScreen))},
      {"pty, WWIV's shell line",
       {"--node", "4", "pty", "--shell", "cd %I && " + recipe("pty-stdio.sh") + " %R " + f},
       raw},
      {"tcp",
       {"tcp", "--", recipe("tcp-connect.sh"), "{srvPort}", "{dropFilePath}", f, "-W100"},
       raw},
      {"unix", {"unix", "--shell", recipe("tcp-connect.sh") + " %Z %R " + f + " -W100"}, raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("tmp"));
    fs::create_directories(at("tmp"));
    const ProgramResult result = run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(firstDifference(result.out, c.shown), "");
    EXPECT_TRUE(has(result.err, "the door ended with status 0 after ")) << result.err;
    const std::string got = std::to_string(result.out.size() + c.doubled);
    EXPECT_TRUE(has(result.err, "the caller got " + got + " bytes " + c.ffs)) << result.err;
    EXPECT_EQ(has(result.err, "takes a single 0xFF and the byte after it for a command"),
              c.doubled > 0 && c.doubled < 3)
        << result.err;
    // What the styles that take a connection back leave out of WWIV's listen modes is said.
    EXPECT_EQ(has(result.err, "WWIV ends the door with SIGKILL once it shuts its side"),
              c.name == "tcp" || c.name == "unix")
        << result.err;
    // brivet-try's own socket goes with it.
    EXPECT_FALSE(fs::exists(fs::path(nodeFolder()) / "brivet-try.sock"));
    // The recipes log in the drop file's folder; the door wrote nothing there.
    if (c.name != "handle, DOOR32.SYS and no recipe") {
      EXPECT_TRUE(has(result.err, "files written in the node folder: brivet.log (empty)"))
          << result.err;
    }
  }
}

// The pty relayed as the strictest BBS relays it, read at a busy BBS's pace and not after the
// door's exit: a door that ends at once (-W0) loses what the pty still held, and the summary says
// how much; the recipe's -W1500 gives the caller all of it. Behind WWIV's listen modes the same
// text would take its time at 10 KB/s, which the tcp style says.
TEST_F(BrivetTryTest, TheSummarySaysWhatTheStrictestBbsWouldCost) {
  std::string big;
  while (big.size() < 150000) big += "A line of a long screen that a busy BBS relays.\r\n";
  const std::string text = dir.write("text/long.ans", big);
  const std::string whole = framed(big);
  struct Case {
    std::string wait;
    bool lost;
  };
  for (const Case& c : {Case{"-W0", true}, Case{"-W1500", false}}) {
    SCOPED_TRACE(c.wait);
    const ProgramResult result =
        run({"pty", "--", recipe("pty-stdio.sh"), "{dropFilePath}", "-F" + text, c.wait});
    EXPECT_EQ(result.status, 0) << result.err;
    // A door under valgrind takes longer to end than the relay to read the pty's rest.
    if (c.lost && underTestWrapper()) continue;
    const std::size_t left = whole.size() - std::min(whole.size(), result.out.size());
    EXPECT_EQ(left > 0, c.lost) << result.out.size();
    EXPECT_EQ(whole.compare(0, result.out.size(), result.out), 0);
    std::string count = std::to_string(left);
    for (auto at = static_cast<std::ptrdiff_t>(count.size()) - 3; at > 0; at -= 3) {
      count.insert(static_cast<std::size_t>(at), ",");
    }
    EXPECT_EQ(has(result.err, "; " + count + " bytes were left in the pty at the door's exit"),
              c.lost)
        << result.err;
  }
  const ProgramResult listen =
      run({"tcp", "--", recipe("tcp-connect.sh"), "{srvPort}", "{dropFilePath}", "-F" + text});
  EXPECT_EQ(listen.status, 0) << listen.err;
  EXPECT_EQ(listen.out.size(), whole.size());
  // 1 KB each 100 ms, in whole milliseconds.
  const std::size_t milliseconds = whole.size() * 100 / 1024;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(milliseconds) / 1000.0);
  EXPECT_TRUE(
      has(listen.err, std::string("which relay about 10 KB/s, these bytes take ") + seconds + " s"))
      << listen.err;
}

// brivet-try's own output sent to a file in the folder it runs in is not a file the door wrote
// there; one the door writes there still is.
TEST_F(BrivetTryTest, ItsOwnRedirectedOutputIsNotTheDoorsDoing) {
  const testing_support::Command command = testing_support::targetCommand(
      BRIVET_TRY_BINARY, {"handle", "--shell", "echo made >\"$WORK\"/made.txt; echo hi >&%H"});
  std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" >out.txt 2>err.txt",
                                        command.program};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  StartOptions options;
  options.env = {"TMPDIR=" + at("tmp"), "WORK=" + at("work")};
  options.cwd = at("work");
  RunningProgram program("/bin/sh", arguments, options);
  EXPECT_EQ(program.wait(kTimeoutMs).status, 0);
  const std::string summary = readFile(at("work/err.txt"));
  EXPECT_TRUE(has(summary, "; in the working folder " + at("work") + ": made.txt (1 line)\n"))
      << summary;
  EXPECT_EQ(readFile(at("work/out.txt")), "hi\n");
  EXPECT_FALSE(has(summary, "out.txt")) << summary;
  EXPECT_FALSE(has(summary, "err.txt")) << summary;
}

TEST_F(BrivetTryTest, TheDoorsOwnOutputIsCountedAndItsMessagesShown) {
  // Without a recipe the door's echo is on its standard output.
  const ProgramResult echoed =
      run({"--type", "door32.sys", "handle", "--", door, "-D{dropFilePath}", "-F" + screen});
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_TRUE(has(echoed.err, "the door's standard output: " +
                                  std::to_string(withConsoleLineEnds(framed(kScreen)).size()) +
                                  " bytes, standard error: 0 bytes"))
      << echoed.err;

  const ProgramResult refused = run({"handle", "--shell", "echo 'a message' >&2; exit 2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "the door's standard error:\na message\n")) << refused.err;
  EXPECT_TRUE(has(refused.err, "the door ended with status 2")) << refused.err;
  EXPECT_TRUE(has(refused.err, "standard output: 0 bytes, standard error: 10 bytes"))
      << refused.err;
}

TEST_F(BrivetTryTest, ADoorThatFailsHasItsLastMessagesFromTheNodeLogInTheSummary) {
  // A mistyped screen path: the recipes send the door's message to the node log.
  const std::string missing = at("text/nws.ans");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"handle",
       {"handle", "--", recipe("socket-handle.sh"), "{fd}", "{dropFilePath}", "-F" + missing},
       true},
      {"pty", {"pty", "--", recipe("pty-stdio.sh"), "{dropFilePath}", "-F" + missing}, true},
      {"a door that succeeds",
       {"pty", "--", recipe("pty-stdio.sh"), "{dropFilePath}", "-F" + screen},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("tmp"));
    fs::create_directories(at("tmp"));
    const ProgramResult result = run(c.arguments);
    EXPECT_EQ(result.status, c.fails ? 1 : 0) << result.err;
    const std::string log = (fs::path(nodeFolder()) / "brivet.log").string();
    std::string said = "\nbrivet-try: the door's last messages, in " + log;
    said += ":\n  ERROR: An error occured while trying to open " + missing + ".\n";
    EXPECT_EQ(has(result.err, said), c.fails) << result.err;
    EXPECT_EQ(has(result.err, "last messages"), c.fails) << result.err;
  }
}

TEST_F(BrivetTryTest, AGivenDoor32SysPlacesTheSocketWhereItSays) {
  const std::string given = dir.write("given/door32.sys", door32("2", "9"));
  const ProgramResult result =
      run({"--dropfile", given, "handle", "--", door, "-D{dropFilePath}", "-F" + screen});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, framed(kScreen));
  EXPECT_TRUE(has(result.err, "drop file door32.sys, the socket on descriptor 9")) << result.err;
  EXPECT_EQ(readFile(fs::path(nodeFolder()) / "door32.sys"), door32("2", "9"));
}

TEST_F(BrivetTryTest, MagickaGetsTheNodeAndTheSocketAppended) {
  const std::string report = script("bin/arguments", "printf '%s\\n' \"$@\" >\"$REPORT\"\n");
  const ProgramResult listed = run({"--magicka", "--node", "3", "handle", "--", report, "first"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(readFile(at("report")), "first\n3\n5\n");
  // In the pty style too, as Magicka runs its stdio doors, and with the options after the style,
  // as the guides write them.
  const ProgramResult onPty = run({"pty", "--node", "2", "--magicka", "--", report, "first"});
  EXPECT_EQ(onPty.status, 0) << onPty.err;
  EXPECT_EQ(readFile(at("report")), "first\n2\n5\n");

  // The sysop's script of docs/bbs/magicka.md, which runs in the node's folder here.
  fs::remove_all(at("tmp"));
  fs::create_directories(at("tmp"));
  const std::string news =
      script("news.sh", "exec " + recipe("socket-handle.sh") +
                            " \"$2\" \"$PWD/DOOR.SYS\" telnet -F" + screen + "\n");
  const ProgramResult result = run({"--magicka", "--node", "3", "handle", "--", news});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, framed(kScreen));
  EXPECT_TRUE(has(result.err, "(3 0xFF, each doubled)")) << result.err;
  EXPECT_TRUE(fs::exists(fs::path(nodeFolder(3)) / "brivet.log"));
}

TEST_F(BrivetTryTest, PlaceholdersAreFilledInAsEachBbsFillsThem) {
  const std::string report = script("bin/arguments", "printf '%s\\n' \"$@\" >\"$REPORT\"\n");
  struct Case {
    std::vector<std::string> options;
    std::string style, line;
    // {N} stands for the node's folder, {P} for the port.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "handle", "{dropFilePath} {dropFile} {node} {fd} %H", "{N}/DOOR.SYS DOOR.SYS 1 5 5"},
      {{"--node", "12"}, "pty", "%R %N %I 100%% %X {other}", "{N}/DOOR.SYS 12 {N} 100% %X {other}"},
      {{"--type", "dorinfo1.def"}, "tcp", "%D {srvPort} %Z", "{N}/DORINFO1.DEF {P} {P}"},
      {{"--type", "door32.sys"}, "unix", "%E %Z", "{N}/DOOR32.SYS {N}/brivet-try.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove_all(at("tmp"));
    fs::create_directories(at("tmp"));
    fs::remove(at("report"));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {c.style, "--shell", report + " " + c.line});
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      if (c.expected.compare(i, 3, "{N}") == 0) {
        expected += nodeFolder(c.options.empty() || c.options[0] != "--node" ? 1 : 12);
        i += 2;
      } else if (c.expected.compare(i, 3, "{P}") == 0) {
        const auto at = result.err.find("listening on 127.0.0.1:");
        const auto from = at + std::string("listening on 127.0.0.1:").size();
        expected += result.err.substr(from, result.err.find('\n', from) - from);
        i += 2;
      } else {
        expected += c.expected[i] == ' ' ? '\n' : c.expected[i];
      }
    }
    EXPECT_EQ(readFile(at("report")), expected + "\n");
  }
}

TEST_F(BrivetTryTest, OnlyTheHandleStyleGivesTheCommandADescriptor) {
  // Each line is appended on its own: a redirection of the whole loop would have the shell
  // keep a copy of its output while the loop looks.
  const std::string line =
      "for fd in 3 4 5 6 7 8 9 10 11 12; do [ -e /proc/$$/fd/$fd ] && echo $fd >>\"$REPORT\"; "
      "done; :";
  for (const std::string style : {"handle", "pty", "tcp", "unix"}) {
    SCOPED_TRACE(style);
    fs::remove(at("report"));
    const ProgramResult result = run({style, "--", "/bin/sh", "-c", line});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(at("report")), style == "handle" ? "5\n" : "");
  }
}

TEST_F(BrivetTryTest, TheStatusSaysHowTheCommandEnded) {
  struct Case {
    std::string line;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, "the door ended with status 0"},
      {"exit 3", 1, "the door ended with status 3"},
      {"kill -SEGV $$", 1, "the door was ended by signal 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ProgramResult result = run({"handle", "--", "/bin/sh", "-c", c.line});
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(has(result.err, c.said)) << result.err;
  }
}

TEST_F(BrivetTryTest, ACommandThatNeverEndsIsKilledAfterItsSeconds) {
  // A shell between brivet-try and what hangs: the whole group goes.
  const auto started = std::chrono::steady_clock::now();
  const ProgramResult result = run({"--seconds", "1", "pty", "--shell", "sleep 60; sleep 60"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has(result.err, "the door was still running after 1 s and was killed")) << result.err;
}

TEST_F(BrivetTryTest, ToldToStopItEndsTheCommandFirst) {
  StartOptions options;
  options.env = {"TMPDIR=" + at("tmp"), "REPORT=" + at("report")};
  options.cwd = at("work");
  // The command, in a group of its own, would not get the terminal's Ctrl-C.
  const testing_support::Command command = testing_support::targetCommand(
      BRIVET_TRY_BINARY, {"handle", "--shell", "echo $$ >\"$REPORT\"; sleep 60; sleep 60"});
  RunningProgram program(command.program, command.arguments, options);
  for (int i = 0; i < 500 && readFile(at("report")).empty(); ++i) ::poll(nullptr, 0, 10);
  const std::string pid = readFile(at("report"));
  ASSERT_FALSE(pid.empty());
  ::kill(program.pid(), SIGINT);
  const auto started = std::chrono::steady_clock::now();
  const ProgramResult result = program.wait(kTimeoutMs);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has(result.err, "brivet-try was told to stop (Interrupt) and ended the door"))
      << result.err;
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
}

TEST_F(BrivetTryTest, BadInputGetsUsageAndStatusOne) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus", "--", "/bin/true"},
      {"--frob", "handle", "--", "/bin/true"},
      {"handle"},
      {"handle", "--"},
      {"handle", "/bin/true"},
      {"pty", "--shell"},
      {"pty", "--shell", "true", "extra"},
      {"--dropfile", "/no/such/DOOR.SYS", "handle", "--", "/bin/true"},
      {"--dropfile", "/", "handle", "--", "/bin/true"},
      {"--node", "0", "handle", "--", "/bin/true"},
      {"--node", "256", "handle", "--", "/bin/true"},
      {"--node", "1x", "handle", "--", "/bin/true"},
      {"--node"},
      {"--seconds", "0", "handle", "--", "/bin/true"},
      {"--type", "door.txt", "handle", "--", "/bin/true"},
      {"--magicka", "tcp", "--", "/bin/true"},
      {"handle", "--frob", "--", "/bin/true"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(has(result.err, "usage: brivet-try")) << result.err;
  }
  EXPECT_TRUE(fs::is_empty(at("tmp")));

  const ProgramResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "usage: brivet-try")) << help.out;
  EXPECT_EQ(help.err, "");
}

TEST_F(BrivetTryTest, APlaceholderTheStyleCannotFillIsRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"pty", "--", "/bin/echo", "{fd}"}, "{fd} stands for the socket's descriptor"},
      {{"unix", "--", "/bin/echo", "{srvPort}"}, "{srvPort} stands for the tcp port"},
      {{"handle", "--shell", "echo %Z"}, "%Z stands for the tcp port or the unix socket"},
      {{"handle", "--shell", "echo %D"}, "%D names a DORINFO1.DEF, and the drop file is DOOR.SYS"},
      {{"missing", "--", "/bin/true"}, "unknown STYLE missing"},
      {{"handle", "--", "/no/such/door"}, "cannot run /no/such/door"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const ProgramResult result = run(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(has(result.err, c.said)) << result.err;
  }
}

TEST_F(BrivetTryTest, ATerminalInUtf8SeesWhatTheCallersCp437TerminalDraws) {
  const Pty pty = openPty();
  Fd slave = openTty(pty.slavePath);
  ASSERT_TRUE(slave.valid());
  StartOptions options;
  options.env = {"BRIVET=" + door, "TMPDIR=" + at("tmp"), "LC_ALL=C.UTF-8"};
  options.cwd = at("work");
  options.terminal = slave.get();
  const testing_support::Command command = testing_support::targetCommand(
      BRIVET_TRY_BINARY, {"handle", "--", recipe("socket-handle.sh"), "{fd}", "{dropFilePath}",
                          "telnet", "-F" + screen});
  RunningProgram program(command.program, command.arguments, options);
  slave.reset();
  const Received shown = readUntilEnd(pty.master.get(), kTimeoutMs);
  EXPECT_EQ(program.wait(kTimeoutMs).status, 0);
  // Each 0xFF is drawn once, as CP437's no-break space, U+00A0.
  EXPECT_TRUE(has(shown.bytes, "News\xC2\xA0 today")) << shown.bytes;
  EXPECT_FALSE(has(shown.bytes, "\xC2\xA0\xC2\xA0\xC2\xA0")) << shown.bytes;
}

}  // namespace
