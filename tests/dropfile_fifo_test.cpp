// A drop file that is a FIFO: POSIX's named pipe, made with mkfifo, and the door started by the
// POSIX harness.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caller_side.h"
#include "dropfile/kov_prog_type.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::concat;
using testing_support::couldNotOpen;
using testing_support::filler;
using testing_support::joined;

// A drop file that is a FIFO, as a BBS may hand one over: read as any other while its writer
// keeps up, and one that cannot be read within the bound is a file that cannot be opened, however
// far its writer got. Nothing before the port is open may hold the door.
TEST(DropFileFifo, OneThatKeepsTheDoorWaitingIsAFileThatCannotBeOpened) {
  const std::vector<std::string> door = concat({"COM1:"}, filler(18));
  struct Case {
    std::string what;
    bool writer;
    std::string written;  ///< all the writer gives; it stays open, giving no more
    int status;
  };
  const std::vector<Case> cases = {
      // First, as a run's end is seen only when it is waited for.
      {"every line given", true, joined(concat(door, {"GR"})), 0},
      {"no writer", false, "", 1},
      // The last line is read past a comment, where a short file goes on with an empty line.
      {"a comment and then nothing", true, joined(concat(door, {";x"})), 1},
  };
  const auto slack = std::chrono::seconds(2) * testing_support::wrapperSlowdown();
  struct Run {
    std::string path;
    testing_support::Fd writer;
    std::optional<testing_support::RunningProgram> program;
  };
  testing_support::TempDir dir;
  std::vector<Run> runs(cases.size());
  // All at once, so that the waits overlap.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Run& run = runs[i];
    run.path = (dir.path() / (c.what + "/DOOR.SYS")).string();
    std::filesystem::create_directories(std::filesystem::path(run.path).parent_path());
    ASSERT_EQ(::mkfifo(run.path.c_str(), 0600), 0);
    if (c.writer) {
      // Open for reading too, so that it opens without waiting for the door.
      run.writer.reset(::open(run.path.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(run.writer.valid());
      ASSERT_EQ(::write(run.writer.get(), c.written.data(), c.written.size()),
                static_cast<ssize_t>(c.written.size()));
    }
    const testing_support::Command command =
        testing_support::brivetCommand({"-D" + run.path, "-THello"});
    testing_support::StartOptions options;
    options.env = {"BRIVET_COM1=sim:out=" + (dir.path() / (c.what + "/caller")).string()};
    run.program.emplace(command.program, command.arguments, options);
  }
  const auto waitMs = std::chrono::milliseconds(KovProgType::kReadWithin + 2 * slack).count();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const testing_support::ProgramResult result = runs[i].program->wait(static_cast<int>(waitMs));
    EXPECT_FALSE(result.timedOut) << "the door was held";
    EXPECT_EQ(result.status, c.status);
    const std::string caller = testing_support::readFile(dir.path() / (c.what + "/caller"));
    if (c.status == 1) {
      EXPECT_EQ(result.err, couldNotOpen(runs[i].path));
      EXPECT_EQ(caller, "");
      EXPECT_GE(result.wallTime(), KovProgType::kReadWithin);
      EXPECT_LT(result.wallTime(), KovProgType::kReadWithin + slack);
    } else {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(caller, testing_support::framed("Hello"));
      EXPECT_LT(result.wallTime(), slack);
    }
  }
}

}  // namespace
