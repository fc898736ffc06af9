#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "driver/line_endpoint_win32.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"

namespace driver {

namespace {

// How long the driver waits for the BBS to accept its connection before it refuses.
constexpr int kConnectWaitMs = 5000;
// The least one write may carry, as on Linux: a small driver buffer (size=1) must not make the
// socket wait for each acknowledgement.
constexpr std::size_t kLeastShare = 16384;
// How often a line that is asked about its caller again and again really looks.
constexpr std::chrono::microseconds kCarrierLookPeriod{1000};

constexpr SHORT kPeerGone = POLLHUP | POLLERR | POLLNVAL;

// FIONBIO as the header spells it is an unsigned value that ioctlsocket takes as a long.
const auto kSetNonBlocking = static_cast<long>(static_cast<unsigned long>(FIONBIO) & 0xFFFFFFFFUL);

// Winsock is started once, at the first socket, and left to the process's end.
bool startWinsock(std::string& why) {
  static const int error = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (error != 0) why = "Winsock cannot start (error " + std::to_string(error) + ")";
  return error == 0;
}

std::string errorText(int error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = length > 0 ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
    said.pop_back();
  }
  return said + " (error " + std::to_string(error) + ")";
}

HANDLE asHandle(SOCKET s) { return reinterpret_cast<HANDLE>(s); }

}  // namespace

SocketEndpoint::SocketEndpoint(platform::Handle adopted, std::string host, std::string port,
                               std::size_t share)
    : adopted_(adopted),
      host_(std::move(host)),
      port_(std::move(port)),
      writer_(std::max(share, kLeastShare)),
      share_(std::max(share, kLeastShare)) {}

SocketEndpoint::~SocketEndpoint() { close(); }

bool SocketEndpoint::adopt(std::string& why) {
  const std::string name = "descriptor " + std::to_string(adopted_);
  const SOCKET lent = adopted_;
  DWORD flags = 0;
  if (GetHandleInformation(asHandle(lent), &flags) == 0) {
    why = name + " is not open";
    return false;
  }
  // The driver's own descriptor of the same socket: not inherited by anything the door might
  // start, and closed without touching the BBS's.
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(lent, GetCurrentProcessId(), &info) != 0) {
    const int error = WSAGetLastError();
    why = name + (error == WSAENOTSOCK ? std::string(" is not a socket") : ": " + errorText(error));
    return false;
  }
  socket_ = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket_ == INVALID_SOCKET) {
    why = name + ": " + errorText(WSAGetLastError());
    return false;
  }
  int type = 0;
  int length = sizeof type;
  if (getsockopt(socket_, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0 ||
      type != SOCK_STREAM) {
    why = name + " is not a stream socket";
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return false;
  }
  keepConsoleOffLine(lent, name);
  return true;
}

bool SocketEndpoint::connectToPeer(std::string& why) {
  const std::string where = host_ + ":" + port_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // The usual setting names an address (127.0.0.1), which needs no lookup; a name is looked up
  // by the system's resolver, which sets its own bounds.
  if (const int error = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found); error != 0) {
    why = where + ": " + errorText(error);
    return false;
  }
  why = where + ": no address";
  for (const addrinfo* a = found; a != nullptr && socket_ == INVALID_SOCKET; a = a->ai_next) {
    const SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      why = where + ": " + errorText(WSAGetLastError());
      continue;
    }
    // Non-blocking for the connection alone, so its wait has a bound; the socket is the
    // driver's own, and blocking again afterwards.
    u_long nonBlocking = 1;
    ioctlsocket(s, kSetNonBlocking, &nonBlocking);
    int error =
        connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      WSAPOLLFD p{s, POLLWRNORM, 0};
      const int ready = WSAPoll(&p, 1, kConnectWaitMs);
      int size = sizeof error;
      if (ready == 0) {
        error = WSAETIMEDOUT;
      } else if (ready < 0) {
        error = WSAGetLastError();
      } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        error = WSAGetLastError();
      }
    }
    nonBlocking = 0;
    ioctlsocket(s, kSetNonBlocking, &nonBlocking);
    if (error != 0) {
      why = where + ": " + errorText(error);
      closesocket(s);
      continue;
    }
    socket_ = s;
  }
  freeaddrinfo(found);
  if (socket_ != INVALID_SOCKET) keepConsoleOffLine(socket_, where);
  return socket_ != INVALID_SOCKET;
}

bool SocketEndpoint::open(std::string& why) {
  if (socket_ != INVALID_SOCKET) return true;
  gone_ = false;
  nextCarrierLook_ = {};
  if (!startWinsock(why)) return false;
  const bool ready = adopted_ != platform::kNoHandle ? adopt(why) : connectToPeer(why);
  if (ready) writer_.attach(asHandle(socket_), true);
  return ready;
}

void SocketEndpoint::look() {
  if (socket_ == INVALID_SOCKET || gone_) return;
  // POLLHUP on a peer's FIN, with POLLERR on a reset.
  WSAPOLLFD p{socket_, POLLRDNORM, 0};
  if (WSAPoll(&p, 1, 0) > 0 && (p.revents & kPeerGone) != 0) gone_ = true;
}

std::size_t SocketEndpoint::send(const RingPieces& bytes) {
  if (socket_ == INVALID_SOCKET || gone_) return 0;
  const std::size_t taken = writer_.start(bytes);
  if (writer_.failed()) gone_ = true;  // a reset, or the peer long gone
  return taken;
}

std::size_t SocketEndpoint::sendWaiting(const RingPieces& bytes) {
  while (socket_ != INVALID_SOCKET && !gone_ && !platform::hangUpNoted()) {
    if (const std::size_t sent = send(bytes); sent > 0 || gone_) return sent;
    // The write before is still on its way: it ends as the peer takes bytes, or fails when the
    // peer resets; a hang-up ends the sleep too.
    writer_.wait(INFINITE);
    if (writer_.failed()) gone_ = true;
  }
  return 0;
}

std::size_t SocketEndpoint::kernelRoom() {
  if (socket_ == INVALID_SOCKET || gone_) return 0;
  return writer_.busy() ? 0 : share_;
}

bool SocketEndpoint::kernelSent() {
  // A caller gone has not received what was sent: an ended write counts only on a connection
  // with no hang-up or error pending. Windows keeps no count of what the peer has not yet
  // acknowledged; a write has ended once the system has taken its bytes.
  if (socket_ == INVALID_SOCKET) return true;
  if (gone_ || writer_.busy()) return false;
  if (writer_.failed()) gone_ = true;
  look();
  return !gone_;
}

void SocketEndpoint::waitForSent() {
  if (socket_ == INVALID_SOCKET || gone_) return;
  writer_.wait(INFINITE);
  if (writer_.failed()) gone_ = true;
}

bool SocketEndpoint::carrier() {
  if (socket_ == INVALID_SOCKET || gone_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextCarrierLook_) return true;
  // A write that failed since (a reset) is the caller gone, whatever the socket says now.
  if (!writer_.busy() && writer_.failed()) gone_ = true;
  look();
  nextCarrierLook_ = now + kCarrierLookPeriod;
  return !gone_;
}

void SocketEndpoint::release() {
  // Closing now would end the caller's session under the -W wait: a connection the driver made
  // stays up until the process ends.
  if (adopted_ != platform::kNoHandle) close();
}

void SocketEndpoint::awaitPeerClose() {
  const HANDLE received = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (received == nullptr) return;
  const HANDLE hangUp = platform::hangUpEvent();
  const HANDLE events[2] = {received, hangUp};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinalWaitMs);
  char discard[4096];
  while (!platform::hangUpNoted()) {
    // Input left unread would make the close a reset, and the BBS would lose what it has not
    // read yet.
    WSABUF piece{sizeof discard, discard};
    OVERLAPPED read{};
    read.hEvent = received;
    ResetEvent(received);
    DWORD flags = 0;
    DWORD n = 0;
    if (WSARecv(socket_, &piece, 1, nullptr, &flags, &read, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING) {
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    const DWORD woke = WaitForMultipleObjects(hangUp != nullptr ? 2 : 1, events, FALSE, waitMs);
    if (woke != WAIT_OBJECT_0) CancelIoEx(asHandle(socket_), &read);
    const bool done = WSAGetOverlappedResult(socket_, &read, &n, TRUE, &flags) != 0;
    // The BBS closed its side, the connection broke, or the wait is over.
    if (!done || n == 0 || woke != WAIT_OBJECT_0) break;
  }
  CloseHandle(received);
}

void SocketEndpoint::close() {
  if (socket_ == INVALID_SOCKET) return;
  if (adopted_ == platform::kNoHandle && !gone_) {
    // What was handed over still goes before the end of the connection.
    writer_.wait(kFinalWaitMs);
    // The BBS reads to the end of what was sent, then closes; a BBS that never does costs the
    // door's end kFinalWaitMs.
    shutdown(socket_, SD_SEND);
    awaitPeerClose();
  }
  writer_.cancel();
  writer_.attach(nullptr, true);
  // The driver's own descriptor: the lent socket stays the BBS's, open and as it was.
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

}  // namespace driver
