// The driver's tty endpoint on a lent tty it cannot reopen privately (another user's device, or
// no /proc in a chroot): it uses the descriptor as lent and changes nothing of it for good.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "caller_side.h"
#include "driver/line_endpoint_posix.h"

namespace {

using namespace testing_support;

TEST(LentTty, ThatCannotBeReopenedIsUsedAsLentAndGivenBackAsLent) {
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "lent blocking" : "lent non-blocking");
    Pty pty = openPty();
    Fd lent = openTty(pty.slavePath);
    ASSERT_TRUE(pty.master.valid() && lent.valid());
    if (!blocking) {
      ASSERT_EQ(::fcntl(lent.get(), F_SETFL, O_NONBLOCK), 0);
    }
    const int flags = ::fcntl(lent.get(), F_GETFL);
    const termios modes = terminalModes(lent.get());

    driver::TtyEndpoint endpoint("", lent.get(), false, "/nonexistent/fd/");
    std::string why;
    ASSERT_TRUE(endpoint.open(why)) << why;
    EXPECT_EQ(::fcntl(lent.get(), F_GETFL), flags);
    // Raw while the door has it: a line feed leaves as it is.
    const std::string text = "line one\nline two\r\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const driver::RingPieces pieces{{bytes, text.size()}, {}};
    std::size_t sent = endpoint.send(pieces);
    if (sent < text.size()) {
      const driver::RingPieces rest{{bytes + sent, text.size() - sent}, {}};
      sent += endpoint.sendWaiting(rest);
    }
    EXPECT_EQ(sent, text.size());
    EXPECT_EQ(readAtLeast(pty.master.get(), text.size(), 2000).bytes, text);
    EXPECT_TRUE(endpoint.carrier());
    endpoint.close();

    // Still open, with its flags and modes as lent.
    EXPECT_EQ(::fcntl(lent.get(), F_GETFL), flags);
    EXPECT_TRUE(sameModes(terminalModes(lent.get()), modes));
  }
}

}  // namespace
