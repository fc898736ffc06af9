// A door whose standard output, or standard error, is the caller's own line, as a BBS that runs
// its doors on the caller's pty or socket and names handle 0 or 1 in DOOR32.SYS makes it: the
// caller gets each byte once, and the sysop gets one note where standard error goes elsewhere.

#include <sys/socket.h>

#include <string>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::Fd;
using testing_support::framed;
using testing_support::RunningProgram;
using testing_support::StartOptions;
using testing_support::TempDir;
using testing_support::wrapperSlowdown;

std::string echoNotWritten(const std::string& line) {
  return "FOSSIL stand-in: standard output is the caller's line (" + line +
         "); the local echo is not written there.\r\n";
}

// DOOR32.SYS for a caller on a serial line (comm type 1) behind handle.
std::string door32(int handle) {
  return "1\n" + std::to_string(handle) + "\n38400\nA BBS\n1\nSome Caller\nCaller\n100\n60\n1\n";
}

enum class Line {
  ptyInherited,  ///< the pty's slave is the door's standard handles, and BRIVET_COM1=fd:1
  ptyByPath,     ///< the same, with BRIVET_COM1 naming the slave's path
  socket,        ///< a socket is standard input and output, and DOOR32.SYS names handle 0
  otherPty,      ///< the line a pty of its own, the standard handles another pty (the sysop's)
  ptyAsDevTty,   ///< the pty is the door's terminal and BRIVET_COM1=fd:0; output opens /dev/tty
};

TEST(EchoOffLine, TheCallerGetsEachByteOnceAndTheSysopOneNote) {
  struct Case {
    const char* what;
    Line line;
    bool errorsToFile;  ///< standard error sent to a file; else it stays on the line
    bool noted;         ///< that file gets the note
  };
  const std::vector<Case> cases = {
      {"pty as fd:1, errors on the line", Line::ptyInherited, false, false},
      {"pty as fd:1, errors to a file", Line::ptyInherited, true, true},
      {"pty by path, errors to a file", Line::ptyByPath, true, true},
      {"socket as handle 0, errors on the line", Line::socket, false, false},
      {"socket as handle 0, errors to a file", Line::socket, true, true},
      {"another pty for the sysop", Line::otherPty, true, false},
      {"pty as fd:0, output as /dev/tty", Line::ptyAsDevTty, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string errors = (dir.path() / "errors.txt").string();
    std::string lineName;  // as the note names the line
    StartOptions options;
    options.cwd = dir.path().string();
    std::vector<std::string> arguments = {"-P1", "-THello"};
    std::string redirection = c.errorsToFile ? "2>'" + errors + "'" : "";
    Fd caller;
    Fd door;           // the door's end of the line, when the test holds it
    Fd localScreen;    // the sysop's pty, when it is not the line
    Fd standardSlave;  // the slave the door gets as its standard handles
    if (c.line == Line::socket) {
      auto [callerEnd, doorEnd] = testing_support::socketPair(SOCK_STREAM);
      caller = std::move(callerEnd);
      door = std::move(doorEnd);
      ASSERT_TRUE(door.valid());
      const std::string n = std::to_string(door.get());
      arguments = {"-D" + dir.write("DOOR32.SYS", door32(0)), "-THello"};
      lineName = "descriptor 0";
      options.inheritedFds = {door.get()};
      if (!c.errorsToFile) redirection = "2>&" + n;
      redirection.append(" <&").append(n).append(" >&").append(n);
    } else {
      testing_support::Pty pty = testing_support::openPty();
      Fd slave = testing_support::openTty(pty.slavePath);
      ASSERT_TRUE(slave.valid());
      caller = std::move(pty.master);
      if (c.line == Line::otherPty) {
        testing_support::Pty local = testing_support::openPty();
        standardSlave = testing_support::openTty(local.slavePath);
        ASSERT_TRUE(standardSlave.valid());
        localScreen = std::move(local.master);
        door = std::move(slave);
        options.inheritedFds = {door.get()};
        options.env = {"BRIVET_COM1=fd:" + std::to_string(door.get())};
      } else if (c.line == Line::ptyAsDevTty) {
        standardSlave = std::move(slave);
        lineName = "descriptor 0";
        options.env = {"BRIVET_COM1=fd:0"};
        redirection.append(" >/dev/tty");
      } else {
        standardSlave = std::move(slave);
        lineName = c.line == Line::ptyByPath ? pty.slavePath : "descriptor 1";
        options.env = {c.line == Line::ptyByPath ? "BRIVET_COM1=" + pty.slavePath
                                                 : "BRIVET_COM1=fd:1"};
      }
      options.terminal = standardSlave.get();
    }
    RunningProgram program =
        testing_support::startBrivetRedirected(redirection, arguments, options);
    ASSERT_TRUE(program.started());
    // Only the door holds its line and its screen now: their ends show when it has gone.
    door.reset();
    standardSlave.reset();
    const auto received = testing_support::readUntilEnd(caller.get(), 20000 * wrapperSlowdown(),
                                                        [&program] { return program.running(); });
    const testing_support::ProgramResult result = program.wait(20000 * wrapperSlowdown());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(received.bytes, framed("Hello"));
    EXPECT_EQ(testing_support::readFile(errors), c.noted ? echoNotWritten(lineName) : "");
    if (localScreen.valid()) {
      const auto shown = testing_support::readUntilEnd(localScreen.get(), 5000 * wrapperSlowdown());
      EXPECT_NE(shown.bytes.find("Hello"), std::string::npos);
    }
  }
}

}  // namespace
