// The platform's Windows variants where Windows differs: the null device, and a text source that
// keeps the reader waiting (a pipe), read with waits that end for the idle call and at the
// deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(WindowsConsole, OnlyTheNullDeviceOpenForWritingDiscardsWrites) {
  testing_support::TempDir dir;
  const std::string file = dir.write("file", "");
  struct Case {
    const char* what;
    int fd;
    bool discards;
  };
  const std::vector<Case> cases = {
      {"NUL for writing", ::_open("NUL", _O_WRONLY | _O_BINARY), true},
      {"NUL for both", ::_open("NUL", _O_RDWR | _O_BINARY), true},
      // Every write to it fails: a lost echo, which a local run reports.
      {"NUL for reading", ::_open("NUL", _O_RDONLY | _O_BINARY), false},
      {"a file", ::_open(file.c_str(), _O_WRONLY | _O_BINARY), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(platform::discardsWrites(static_cast<platform::Handle>(::_get_osfhandle(c.fd))),
              c.discards);
    ::_close(c.fd);
  }
  EXPECT_FALSE(platform::discardsWrites(platform::kNoHandle));
}

// A named pipe whose server end the test writes, as a BBS may hand its door a drop file.
class PipeSource {
 public:
  PipeSource() {
    static int made = 0;
    name = "\\\\.\\pipe\\brivet-text-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++made);
    server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                              4096, 4096, 0, nullptr);
  }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;
  ~PipeSource() { close(); }

  void write(const std::string& bytes) const {
    DWORD n = 0;
    WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  }
  void close() {
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    server = INVALID_HANDLE_VALUE;
  }

  std::string name;
  HANDLE server;
};

TEST(WindowsTextFile, APipeIsReadAsItsWriterGivesAndEndsWhenItCloses) {
  PipeSource pipe;
  ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
  platform::TextFile file;
  ASSERT_TRUE(file.open(pipe.name.c_str()));
  pipe.write("one\r\ntwo\n");
  pipe.close();
  std::string lines;
  std::string_view text;
  while (file.readLineText(text)) lines += "[" + std::string(text) + "]";
  EXPECT_EQ(lines, "[one][two]");
  EXPECT_FALSE(file.failed());
  EXPECT_FALSE(file.timedOut());
}

TEST(WindowsTextFile, APipeThatKeepsTheReaderWaitingIsWatchedAndGivenUpAtTheDeadline) {
  PipeSource pipe;
  ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
  platform::TextFile file;
  ASSERT_TRUE(file.open(pipe.name.c_str()));
  int idleCalls = 0;
  file.whileWaiting([&idleCalls] { ++idleCalls; });
  const auto bound = std::chrono::milliseconds(3 * platform::TextFile::kWaitStepMs / 2);
  const auto started = Clock::now();
  file.giveUpAt(started + bound);
  pipe.write("first\r\n");
  std::string_view text;
  ASSERT_TRUE(file.readLineText(text));
  EXPECT_EQ(text, "first");
  // The writer stays, and gives no more.
  EXPECT_FALSE(file.readLineText(text));
  const auto waited = Clock::now() - started;
  EXPECT_TRUE(file.failed());
  EXPECT_TRUE(file.timedOut());
  EXPECT_GE(waited, bound);
  EXPECT_LT(waited, bound + std::chrono::seconds(2));
  // Once as the wait began, then once a step: neither never nor spinning.
  EXPECT_GE(idleCalls, 2);
  EXPECT_LE(idleCalls, 3);
}

}  // namespace
