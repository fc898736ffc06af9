// The serial endpoint against a modem the test plays: its writes go to a named pipe the test
// reads, its state and status calls to a fake, whose DCD the test drops. No port under wine
// reports DCD, so this is where the carrier is seen to go.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "driver/line_endpoint_win32.h"
#include "driver/real_line.h"

namespace {

class FakeModem final : public driver::CommPort {
 public:
  FakeModem() {
    found.DCBlength = sizeof found;
    found.BaudRate = 9600;
    found.ByteSize = 7;
    found.Parity = EVENPARITY;
    found.fParity = TRUE;
    found.fOutxCtsFlow = TRUE;
    current = found;
  }
  bool state(DCB& state) override {
    state = current;
    return true;
  }
  bool setState(const DCB& state) override {
    current = state;
    ++stateChanges;
    return true;
  }
  bool timeouts(COMMTIMEOUTS& timeouts) override {
    timeouts = currentTimeouts;
    return true;
  }
  bool setTimeouts(const COMMTIMEOUTS& timeouts) override {
    currentTimeouts = timeouts;
    return true;
  }
  bool modemStatus(DWORD& status) override {
    ++statusCalls;
    status = dcd ? MS_RLSD_ON | MS_CTS_ON : MS_CTS_ON;
    return reports;
  }
  bool outputQueued(DWORD& queued) override {
    queued = 0;
    return true;
  }

  DCB found{};
  DCB current{};
  COMMTIMEOUTS currentTimeouts{1, 2, 3, 4, 5};
  bool dcd = true;
  bool reports = true;  ///< false: a port that reports no modem status, as a pty under wine
  int stateChanges = 0;
  int statusCalls = 0;
};

// The port's other end: a pipe whose server side the test reads.
class PipePort {
 public:
  PipePort() {
    static int made = 0;
    name = "\\\\.\\pipe\\brivet-serial-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++made);
    server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                              65536, 65536, 0, nullptr);
  }
  PipePort(const PipePort&) = delete;
  PipePort& operator=(const PipePort&) = delete;
  ~PipePort() { CloseHandle(server); }

  /// What has arrived so far.
  std::string read() {
    std::string got;
    DWORD available = 0;
    while (PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr) != 0 && available > 0) {
      std::string piece(available, '\0');
      DWORD n = 0;
      if (ReadFile(server, piece.data(), available, &n, nullptr) == 0) break;
      got.append(piece, 0, n);
    }
    return got;
  }

  std::string name;
  HANDLE server;
};

struct Line {
  explicit Line(bool clocal) {
    settings.device = port.name;
    settings.clocal = clocal;
    settings.size = 256;
    line = std::make_unique<driver::RealLine>(
        settings,
        std::make_unique<driver::SerialEndpoint>(port.name, platform::kNoHandle, clocal, &modem));
  }
  std::uint16_t write(const std::string& bytes) {
    return line->writeBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<std::uint16_t>(bytes.size()));
  }
  /// The drain's status calls, status after status, until the output is empty or the carrier
  /// gone; the last word.
  std::uint16_t drain() {
    std::uint16_t word = 0;
    for (int i = 0; i < 1000; ++i) {
      word = line->status();
      if ((word & 0x4000) != 0 || (word & 0x80) == 0) break;
    }
    return word;
  }

  PipePort port;
  FakeModem modem;
  driver::RealLineSettings settings;
  std::unique_ptr<driver::RealLine> line;
};

TEST(SerialEndpoint, BytesLeaveAsSentInEightBitsAndThePortIsGivenBackAsFound) {
  Line l(false);
  ASSERT_NE(l.port.server, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(l.line->initialise()) << l.line->refusal();
  // 8 bits, no parity, binary; the speed and flow control as found.
  EXPECT_EQ(l.modem.current.ByteSize, 8);
  EXPECT_EQ(l.modem.current.Parity, NOPARITY);
  EXPECT_FALSE(l.modem.current.fParity);
  EXPECT_TRUE(l.modem.current.fBinary);
  EXPECT_EQ(l.modem.current.BaudRate, 9600U);
  EXPECT_TRUE(l.modem.current.fOutxCtsFlow);

  std::string sent;
  for (int i = 0; i < 256; ++i) sent += static_cast<char>(i);
  sent += sent;
  // Twice the buffer: what it has no room for is offered again once the line has drained.
  std::string left = sent;
  std::uint16_t word = 0;
  for (int i = 0; i < 10 && !left.empty(); ++i) {
    left.erase(0, l.write(left));
    word = l.drain();
  }
  EXPECT_EQ(left, "");
  EXPECT_NE(word & 0x4000, 0);  // all sent
  EXPECT_NE(word & 0x80, 0);    // the carrier still there
  EXPECT_EQ(l.port.read(), sent);

  l.line->deinitialise();
  EXPECT_EQ(l.modem.current.ByteSize, l.modem.found.ByteSize);
  EXPECT_EQ(l.modem.current.Parity, l.modem.found.Parity);
  EXPECT_EQ(l.modem.current.fParity, l.modem.found.fParity);
  EXPECT_EQ(l.modem.currentTimeouts.WriteTotalTimeoutConstant, 5U);
}

TEST(SerialEndpoint, TheCarrierIsDcdUnlessTheLineIgnoresIt) {
  struct Case {
    const char* what;
    bool clocal;
    bool reports;
    bool carrierAfterDrop;
  };
  for (const Case& c : {Case{"DCD watched", false, true, false}, Case{"clocal", true, true, true},
                        Case{"no modem status", false, false, true}}) {
    SCOPED_TRACE(c.what);
    Line l(c.clocal);
    l.modem.reports = c.reports;
    ASSERT_TRUE(l.line->initialise()) << l.line->refusal();
    EXPECT_EQ(l.write("before"), 6);
    EXPECT_NE(l.drain() & 0x80, 0);
    l.modem.dcd = false;
    EXPECT_EQ(l.write("after"), 5);
    // A status after status asks the line.
    l.line->status();
    const std::uint16_t word = l.line->status();
    EXPECT_EQ((word & 0x80) != 0, c.carrierAfterDrop);
    // A line whose caller has gone has not delivered what it held.
    if (!c.carrierAfterDrop) {
      EXPECT_EQ(word & 0x4000, 0);
    }
    l.line->abandon();
    EXPECT_EQ(l.modem.current.ByteSize, 7);
  }
}

TEST(SerialEndpoint, APortThatCannotBeOpenedIsRefusedWithItsName) {
  FakeModem modem;
  driver::SerialEndpoint endpoint("COM199", platform::kNoHandle, false, &modem);
  std::string why;
  EXPECT_FALSE(endpoint.open(why));
  EXPECT_EQ(why.rfind("COM199: ", 0), 0U) << why;
  EXPECT_EQ(modem.stateChanges, 0);
}

}  // namespace
