#include "driver/line_endpoint_win32.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/real_line.h"
#include "driver/stand_in.h"
#include "platform/signals_win32.h"

namespace driver {

namespace {

// A kind of line Windows has no way to carry: refused with the reason.
class UnavailableEndpoint final : public LineEndpoint {
 public:
  explicit UnavailableEndpoint(std::string reason) : reason_(std::move(reason)) {}
  bool open(std::string& why) override {
    why = reason_;
    return false;
  }
  std::size_t send(const RingPieces& /*bytes*/) override { return 0; }
  std::size_t sendWaiting(const RingPieces& /*bytes*/) override { return 0; }
  std::size_t kernelRoom() override { return 0; }
  bool kernelSent() override { return true; }
  void waitForSent() override {}
  bool carrier() override { return false; }
  void close() override {}

 private:
  std::string reason_;
};

}  // namespace

bool namesLineDevice(std::string_view value) {
  // COMn, or the device namespace's \\.\COMn, which also reaches ports above COM9.
  value = value.substr(0, value.find(','));
  if (value.starts_with("\\\\.\\")) value.remove_prefix(4);
  if (value.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((value[i] | 0x20) != "com"[i]) return false;
  }
  return std::ranges::all_of(value.substr(3), [](char c) { return c >= '0' && c <= '9'; });
}

std::string serialPortSetting(std::uint16_t index) { return "COM" + std::to_string(index + 1U); }

OverlappedWriter::OverlappedWriter(std::size_t capacity)
    : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), capacity_(capacity) {}

OverlappedWriter::~OverlappedWriter() {
  cancel();
  if (done_ != nullptr) CloseHandle(done_);
}

void OverlappedWriter::finish() {
  DWORD written = 0;
  DWORD flags = 0;
  const bool done = socket_ ? WSAGetOverlappedResult(reinterpret_cast<SOCKET>(handle_), &write_,
                                                     &written, FALSE, &flags) != 0
                            : GetOverlappedResult(handle_, &write_, &written, FALSE) != 0;
  if (!done) failed_ = true;
  pending_ = false;
}

bool OverlappedWriter::busy() {
  if (pending_ && WaitForSingleObject(done_, 0) == WAIT_OBJECT_0) finish();
  return pending_;
}

std::size_t OverlappedWriter::start(const RingPieces& bytes) {
  if (busy() || failed_ || handle_ == nullptr || done_ == nullptr) return 0;
  // The buffer is made at the first write: a run that sends nothing needs none.
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(capacity_);
  const std::size_t first = std::min(bytes.first.size(), capacity_);
  const std::size_t second = std::min(bytes.second.size(), capacity_ - first);
  std::copy_n(bytes.first.data(), first, bytes_.get());
  std::copy_n(bytes.second.data(), second, bytes_.get() + first);
  const std::size_t count = first + second;
  if (count == 0) return 0;
  write_ = OVERLAPPED{};
  write_.hEvent = done_;
  ResetEvent(done_);
  bool started = false;
  if (socket_) {
    WSABUF piece{static_cast<ULONG>(count), bytes_.get()};
    started =
        WSASend(reinterpret_cast<SOCKET>(handle_), &piece, 1, nullptr, 0, &write_, nullptr) == 0 ||
        WSAGetLastError() == WSA_IO_PENDING;
  } else {
    started = WriteFile(handle_, bytes_.get(), static_cast<DWORD>(count), nullptr, &write_) != 0 ||
              GetLastError() == ERROR_IO_PENDING;
  }
  if (!started) {
    failed_ = true;
    return 0;
  }
  // Done at once or on its way: the bytes are the system's either way, and the result is
  // collected with the next look.
  pending_ = true;
  return count;
}

void OverlappedWriter::wait(DWORD timeoutMs) {
  if (!pending_) return;
  const HANDLE hangUp = platform::hangUpEvent();
  const HANDLE events[2] = {done_, hangUp};
  if (WaitForMultipleObjects(hangUp != nullptr ? 2 : 1, events, FALSE, timeoutMs) ==
      WAIT_OBJECT_0) {
    finish();
  }
}

void OverlappedWriter::cancel() {
  if (!pending_) return;
  CancelIoEx(handle_, &write_);
  DWORD written = 0;
  (void)GetOverlappedResult(handle_, &write_, &written, TRUE);
  pending_ = false;
}

std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings) {
  switch (settings.kind) {
    case RealLineSettings::Kind::tcp:
      return std::make_unique<SocketEndpoint>(platform::kNoHandle, settings.host, settings.port,
                                              settings.size);
    case RealLineSettings::Kind::unixSocket:
      return std::make_unique<UnavailableEndpoint>(
          settings.device + ": Unix-domain sockets are not carried on Windows; use tcp:");
    case RealLineSettings::Kind::descriptor: {
      // A serial port the BBS lent answers its state; anything else must be a socket, and
      // adopting it says so when it is not.
      DCB state{};
      state.DCBlength = sizeof state;
      const HANDLE lent = platform::win32Handle(settings.descriptor);
      if (GetFileType(lent) == FILE_TYPE_CHAR && GetCommState(lent, &state) != 0) {
        return std::make_unique<SerialEndpoint>("", settings.descriptor, settings.clocal);
      }
      return std::make_unique<SocketEndpoint>(settings.descriptor, "", "", settings.size);
    }
    case RealLineSettings::Kind::device:
      break;
  }
  return std::make_unique<SerialEndpoint>(settings.device, platform::kNoHandle, settings.clocal);
}

}  // namespace driver
