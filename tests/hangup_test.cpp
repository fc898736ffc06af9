// A local screen that goes away: the run ends with a defined status, and the door is never
// killed by it. (A caller's line that goes, in every way, is in the link tests.)

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::framed;
using testing_support::RunningProgram;
using testing_support::StartOptions;
using testing_support::TempDir;

// Runs the door through sh with standard output redirected as redirection says.
testing_support::ProgramResult runWithOutput(const std::string& redirection,
                                             const std::vector<std::string>& arguments,
                                             const StartOptions& options) {
  RunningProgram door = testing_support::startBrivetRedirected(redirection, arguments, options);
  return door.wait(20000);
}

TEST(LostLocalScreen, EndsALocalRunWithAnErrorAndNeverKillsTheDoor) {
  int reader[2];
  ASSERT_EQ(::pipe2(reader, O_CLOEXEC), 0);
  ::close(reader[0]);  // a reader that has gone: writes fail with EPIPE, or raise SIGPIPE
  StartOptions options;
  options.inheritedFds = {reader[1]};
  const std::string gone = ">&" + std::to_string(reader[1]);
  // The null device opened only for reading fails every write as surely.
  for (const std::string& redirection : {gone, std::string(">&-"), std::string("1</dev/null")}) {
    SCOPED_TRACE(redirection);
    // A wrapper such as valgrind opens its log first, on the lowest free descriptor: with
    // standard output closed, the door's own echo would go there.
    if (redirection == ">&-" && !testing_support::testWrapper().empty()) continue;
    const auto result = runWithOutput(redirection, {"-P0", "-THello"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "\r\r\nERROR: Standard output was closed; the message was not shown.\r\r\n\r\n");
  }

  // A screen that is there but takes no write is said as what it is, not as closed.
  const auto full = runWithOutput(">/dev/full", {"-P0", "-THello"}, options);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "\r\r\nERROR: Standard output could not be written (No space left on device); the "
            "message was not shown.\r\r\n\r\n");

  // The null device open for writing takes every write: a screen nobody watches is no lost one.
  const auto ignored = runWithOutput(">/dev/null", {"-P0", "-THello"}, options);
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.err, "");

  // With a caller on the line the message still reaches the caller whole.
  TempDir dir;
  options.env = {"BRIVET_COM1=sim:size=64,out=" + (dir.path() / "caller").string()};
  const auto result = runWithOutput(gone, {"-P1", "-THello"}, options);
  ::close(reader[1]);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("caller"), framed("Hello"));
}

}  // namespace
