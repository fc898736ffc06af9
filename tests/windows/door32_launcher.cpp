// Plays a Windows BBS that hands its door the caller's socket through DOOR32.SYS, and the caller
// on the other end: it makes a loopback connection, writes the drop file naming the door's end
// as an inheritable handle, starts brivet.exe (found beside this program) with handle
// inheritance, and checks what the caller receives and how the door ends.
//
//   door32_launcher CASE
//
// CASE is one of:
//   bytes    every byte of a screen reaches the caller once, in order, 0xFF doubled; status 0
//   hang-up  the caller closes the connection while the door sends: status 100 within 2 s,
//            IN_USE.flg removed
//   not-open the drop file names a handle that is not open: the Linux door's message, status 1
//   messages the usage screen and the file errors: the Linux door's messages and statuses
//   connect-back  BRIVET_COM1=tcp:127.0.0.1:PORT, the BBS listening: every byte once, in order,
//            the connection kept through the -W wait and ended after the last byte; status 0
// Exits 0 when the case holds, 1 with the reason on standard error when it does not.
//
//   door32_launcher lend-serial COMn LINES
//
// lends the door the serial port COMn (opened without overlapped I/O, as a BBS may open it)
// through DOOR32.SYS comm type 1 and shows it a screen of LINES lines, for a caller that
// com_port_pty_test.py plays on the port's other end. Exits with the door's status; with 99
// when the door ended for a lost carrier (100) but left IN_USE.flg behind.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the door sends around every message: its opening, its title, its closing.
const std::string kOpening = "\x1B[2J\f\x1B[0;36m\b\b\b\b\b\b\b\b\b\b\b\b\b";
const std::string kTitle = "Brivet v1.2 by the Brivet developers (2026-12-22)\r\n\n";
const std::string kClosing = "\x1B[0;37m\b\b\b\b\b\b\b\b\r\n\n";

int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++failures;
}

void expect(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      text += hex;
    }
  }
  return text;
}

// Where got first differs from expected, briefly.
std::string difference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "got " + std::to_string(got.size()) + " bytes, expected " +
         std::to_string(expected.size()) + "; first difference at " + std::to_string(at) +
         ": got \"" + shown(std::string_view(got).substr(at, 16)) + "\", expected \"" +
         shown(std::string_view(expected).substr(at, 16)) + "\"";
}

// A folder of the run's own, removed with everything in it.
class WorkFolder {
 public:
  WorkFolder() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = GetCurrentProcessId();; ++n) {
      path_ = base / ("brivet-door32-" + std::to_string(n));
      if (fs::create_directory(path_)) break;
    }
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, std::string_view bytes) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  fs::path path_;
};

std::string door32(const std::string& commType, const std::string& handle) {
  std::string text;
  for (const std::string& line :
       {commType, handle, std::string("38400"), std::string("Test BBS"), std::string("1"),
        std::string("Ann Example"), std::string("annex"), std::string("20"), std::string("60"),
        std::string("1"), std::string("1")}) {
    text += line + "\r\n";
  }
  return text;
}

// A loopback connection: the door's end, which the door inherits, and the caller's. Every
// other socket is made without inheritance, so the door gets that one handle only.
struct Connection {
  SOCKET door = INVALID_SOCKET;
  SOCKET caller = INVALID_SOCKET;
};

// A socket listening on a loopback port of the system's choosing, which address gets; none
// (with the failure counted) when there is none. The door inherits none of the test's sockets.
SOCKET listenOnLoopback(sockaddr_in& address) {
  const SOCKET listener =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("no listening socket: " + std::to_string(WSAGetLastError()));
    if (listener != INVALID_SOCKET) closesocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

Connection connectLoopback() {
  Connection c;
  sockaddr_in address{};
  const SOCKET listener = listenOnLoopback(address);
  if (listener == INVALID_SOCKET) return c;
  c.caller = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (connect(c.caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("no connection: " + std::to_string(WSAGetLastError()));
  }
  c.door = accept(listener, nullptr, nullptr);
  closesocket(listener);
  // The one handle the door inherits, as a BBS lends it.
  SetHandleInformation(reinterpret_cast<HANDLE>(c.door), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return c;
}

fs::path doorProgram() {
  std::vector<wchar_t> name(32768);
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  return fs::path(std::wstring(name.data(), n)).parent_path() / "brivet.exe";
}

// A started door, its standard error collected through a pipe.
class Door {
 public:
  Door(const std::string& arguments, const fs::path& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    errors_ = errRead;
    const HANDLE null =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null;
    start.hStdOutput = null;
    start.hStdError = errWrite;
    std::wstring line =
        L"\"" + doorProgram().wstring() + L"\" " + std::wstring(arguments.begin(), arguments.end());
    PROCESS_INFORMATION process{};
    started_ = Clock::now();
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.wstring().c_str(), &start, &process) == 0) {
      fail("brivet.exe could not be started: " + std::to_string(GetLastError()));
    } else {
      process_ = process.hProcess;
      CloseHandle(process.hThread);
    }
    CloseHandle(errWrite);
    CloseHandle(null);
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  ~Door() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 255);
      CloseHandle(process_);
    }
    CloseHandle(errors_);
  }

  /// Waits for the end, at most timeoutMs; the status, or -1 when it did not end.
  int wait(DWORD timeoutMs) {
    if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
      return -1;
    }
    ended_ = Clock::now();
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return static_cast<int>(status);
  }
  /// Standard error to its end: call once the door has ended.
  std::string errors() {
    std::string text;
    char piece[4096];
    DWORD n = 0;
    while (ReadFile(errors_, piece, sizeof piece, &n, nullptr) != 0 && n > 0) text.append(piece, n);
    return text;
  }
  /// The processor time the door has used so far, user and kernel, in milliseconds.
  [[nodiscard]] long long cpuMs() const {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (process_ == nullptr || GetProcessTimes(process_, &created, &exited, &kernel, &user) == 0) {
      return -1;
    }
    const auto ticks = [](const FILETIME& t) {
      return static_cast<long long>(static_cast<unsigned long long>(t.dwHighDateTime) << 32 |
                                    t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000;
  }
  [[nodiscard]] Clock::time_point started() const { return started_; }
  [[nodiscard]] Clock::time_point ended() const { return ended_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE errors_ = nullptr;
  Clock::time_point started_;
  Clock::time_point ended_;
};

// Reads what has arrived on s within waitMs; stops early at the end of the connection.
std::string readFor(SOCKET s, int waitMs, bool& ended) {
  std::string got;
  char piece[65536];
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    WSAPOLLFD p{s, POLLRDNORM, 0};
    if (left <= 0 || WSAPoll(&p, 1, static_cast<INT>(left)) <= 0) break;
    const int n = recv(s, piece, sizeof piece, 0);
    if (n <= 0) {
      ended = true;
      break;
    }
    got.append(piece, static_cast<std::size_t>(n));
  }
  return got;
}

// A screen of every byte value the text-mode rules let through (all but NUL, LF, CR and Ctrl-Z),
// in lines, many times over; and what the caller receives of it, each 0xFF doubled.
void screen(std::size_t lines, std::string& file, std::string& received) {
  std::string line;
  for (int b = 1; b < 256; ++b) {
    if (b != '\n' && b != '\r' && b != 0x1A) line += static_cast<char>(b);
  }
  // Cut into lines of at most 131 characters, as the door reads them.
  std::string sent = kOpening + kTitle;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string text = line.substr(i % 100, 120);
    file += text + "\r\n";
    sent += text + "\r\n";
  }
  sent += kClosing;
  for (const char c : sent) {
    received += c;
    if (c == '\xFF') received += c;
  }
}

int caseBytes() {
  WorkFolder work;
  const Connection c = connectLoopback();
  std::string file;
  std::string expected;
  screen(2000, file, expected);
  work.write("screen.ans", file);
  const fs::path drop =
      work.write("DOOR32.SYS", door32("2", std::to_string(reinterpret_cast<std::uintptr_t>(
                                               reinterpret_cast<HANDLE>(c.door)))));
  Door door("-D" + drop.string() + " -Fscreen.ans", work.path());
  bool ended = false;
  std::string got;
  int status = -1;
  for (int i = 0; i < 300 && status < 0; ++i) {
    got += readFor(c.caller, 50, ended);
    status = door.wait(0);
  }
  got += readFor(c.caller, 200, ended);
  expect(status == 0, "status " + std::to_string(status) + ", expected 0: " + door.errors());
  expect(got == expected, "the caller's bytes: " + difference(got, expected));
  // The door leaves the lent socket open, and with it the connection.
  expect(!ended, "the connection ended with the door");
  closesocket(c.door);
  closesocket(c.caller);
  return failures == 0 ? 0 : 1;
}

int caseHangUp() {
  WorkFolder work;
  const Connection c = connectLoopback();
  std::string file;
  std::string expected;
  screen(40000, file, expected);
  work.write("screen.ans", file);
  work.write("IN_USE.flg", "");
  const fs::path drop =
      work.write("DOOR32.SYS", door32("2", std::to_string(reinterpret_cast<std::uintptr_t>(
                                               reinterpret_cast<HANDLE>(c.door)))));
  Door door("-D" + drop.string() + " -Fscreen.ans", work.path());
  // The caller takes the start of the screen, then stops reading, and the door waits for it.
  char start[65536];
  WSAPOLLFD p{c.caller, POLLRDNORM, 0};
  expect(WSAPoll(&p, 1, 10000) > 0 && recv(c.caller, start, sizeof start, 0) > 0,
         "the caller got nothing before hanging up");
  // A door that waits for room sleeps: half a second of it costs next to no processor time.
  const long long cpuBefore = door.cpuMs();
  Sleep(500);
  const long long cpuWaiting = door.cpuMs() - cpuBefore;
  expect(cpuWaiting < 50, "the waiting door used " + std::to_string(cpuWaiting) + " ms of CPU");
  const int early = door.wait(0);
  expect(early < 0, "the door ended before the caller hung up: " + std::to_string(early));
  const auto hungUpAt = Clock::now();
  closesocket(c.caller);
  const int status = door.wait(10000);
  const std::string errors = door.errors();
  expect(status == 100, "status " + std::to_string(status) + ", expected 100: " + errors);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(door.ended() - hungUpAt).count();
  expect(status < 0 || took < 2000, "the door took " + std::to_string(took) + " ms to end");
  expect(errors.find("Exiting to BBS... carrier was lost.") != std::string::npos,
         "no lost carrier message: " + errors);
  expect(!fs::exists(work.path() / "IN_USE.flg"), "IN_USE.flg is still there");
  closesocket(c.door);
  return failures == 0 ? 0 : 1;
}

int caseNotOpen() {
  WorkFolder work;
  // No handle has this value in a new process.
  const fs::path drop = work.write("DOOR32.SYS", door32("2", "4000000"));
  Door door("-D" + drop.string() + " -THello", work.path());
  const int status = door.wait(10000);
  const std::string errors = door.errors();
  expect(status == 1, "status " + std::to_string(status) + ", expected 1");
  const std::string expected =
      "FOSSIL stand-in: COM1 (BRIVET_COM1=fd:4000000,telnet) refused: descriptor 4000000 is not "
      "open\r\nERROR: Unable to initialize COM1 via FOSSIL driver.\r\n\r\n";
  expect(errors == expected, "standard error: \"" + shown(errors) + "\"");
  return failures == 0 ? 0 : 1;
}

int caseMessages() {
  WorkFolder work;
  struct Case {
    std::string arguments;
    std::string setting;  ///< BRIVET_COM1 for the run; empty: unset
    int status;
    std::string errors;  ///< standard error, whole or (with prefix) its start
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"", "", 1,
       "Brivet v1.2 by the Brivet developers (2026-12-22)\r\r\n\r\nUsage: brivet [options] "
       "Options -D : Full path to DropFile",
       true},
      {"-P0 -X", "", 1, "\r\r\nERROR: Invalid option \"-X\".\r\r\n\r\n", false},
      {"-Dnode3/DOOR.SYS -THi", "", 1, "ERROR: node3/DOOR.SYS couldn't be opened.\r\n\r\n", false},
      {"-P1 -Fmissing.ans", "sim:", 3,
       "\r\r\n\r\nERROR: An error occured while trying to open missing.ans.\r\r\n\r\n"
       "Abnormal program termination\r\n",
       false},
      {"-P0 -THello", "", 0, "", false},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableA("BRIVET_COM1", c.setting.empty() ? nullptr : c.setting.c_str());
    Door door(c.arguments, work.path());
    SetEnvironmentVariableA("BRIVET_COM1", nullptr);
    const int status = door.wait(10000);
    const std::string errors = door.errors();
    expect(status == c.status, "[" + c.arguments + "] status " + std::to_string(status) +
                                   ", expected " + std::to_string(c.status));
    const bool same = c.prefix ? errors.rfind(c.errors, 0) == 0 : errors == c.errors;
    expect(same, "[" + c.arguments + "] standard error: \"" + shown(errors) + "\"");
  }
  return failures == 0 ? 0 : 1;
}

int caseConnectBack() {
  WorkFolder work;
  sockaddr_in address{};
  const SOCKET listener = listenOnLoopback(address);
  if (listener == INVALID_SOCKET) return 1;
  std::string file;
  std::string received;
  screen(2000, file, received);
  // Over its own connection the door sends the bytes as they are: no telnet, no doubling.
  std::string expected;
  for (std::size_t i = 0; i < received.size(); ++i) {
    expected += received[i];
    if (received[i] == '\xFF') ++i;
  }
  work.write("screen.ans", file);
  const std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  SetEnvironmentVariableA("BRIVET_COM1", setting.c_str());
  constexpr int kWaitMs = 400;
  Door door("-P1 -Fscreen.ans -W" + std::to_string(kWaitMs), work.path());
  SetEnvironmentVariableA("BRIVET_COM1", nullptr);
  WSAPOLLFD p{listener, POLLRDNORM, 0};
  const SOCKET bbs =
      WSAPoll(&p, 1, 10000) > 0 ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  closesocket(listener);
  expect(bbs != INVALID_SOCKET, "the door did not connect");
  bool ended = false;
  std::string got;
  for (int i = 0; i < 300 && !ended; ++i) got += readFor(bbs, 50, ended);
  const auto endSeen = Clock::now();
  // The BBS closes its side once it has read to the end; the door waits for that.
  closesocket(bbs);
  const int status = door.wait(10000);
  expect(status == 0, "status " + std::to_string(status) + ", expected 0: " + door.errors());
  expect(ended, "the connection did not end");
  expect(got == expected, "the BBS's bytes: " + difference(got, expected));
  const auto held =
      std::chrono::duration_cast<std::chrono::milliseconds>(endSeen - door.started()).count();
  expect(held >= kWaitMs, "the connection ended " + std::to_string(held) +
                              " ms after the start, within the -W wait");
  return failures == 0 ? 0 : 1;
}

int caseLendSerial(const std::string& port, std::size_t lines) {
  WorkFolder work;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE lent = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  if (lent == INVALID_HANDLE_VALUE) {
    fail(port + " could not be opened: " + std::to_string(GetLastError()));
    return 1;
  }
  std::string file;
  std::string expected;
  screen(lines, file, expected);
  work.write("screen.ans", file);
  work.write("IN_USE.flg", "");
  const fs::path drop =
      work.write("DOOR32.SYS", door32("1", std::to_string(reinterpret_cast<std::uintptr_t>(lent))));
  Door door("-D" + drop.string() + " -Fscreen.ans", work.path());
  const int status = door.wait(30000);
  std::fputs(door.errors().c_str(), stderr);
  CloseHandle(lent);
  if (status == 100 && fs::exists(work.path() / "IN_USE.flg")) return 99;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const std::string which = argc > 1 ? argv[1] : "";
  if (which == "bytes") return caseBytes();
  if (which == "hang-up") return caseHangUp();
  if (which == "not-open") return caseNotOpen();
  if (which == "connect-back") return caseConnectBack();
  if (which == "messages") return caseMessages();
  if (which == "lend-serial" && argc > 3) {
    return caseLendSerial(argv[2], static_cast<std::size_t>(std::stoul(argv[3])));
  }
  std::fprintf(stderr,
               "usage: door32_launcher bytes|hang-up|not-open|connect-back|messages, or "
               "lend-serial COMn LINES\n");
  return 2;
}
