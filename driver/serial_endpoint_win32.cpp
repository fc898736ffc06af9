#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>

#include "driver/line_endpoint_win32.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"

namespace driver {

namespace {

// What one write carries at most: a serial line is slow, and what the driver has handed over
// is what the local screen runs ahead of the caller by.
constexpr std::size_t kWriteSize = 2048;
// A port whose DCD is watched is looked at this often while the driver sleeps, as on Linux,
// since a wait for DCD itself (WaitCommEvent) would change the port's event mask.
constexpr DWORD kDcdPeriodMs = 50;
// The longest one blocking write on a lent port lasts otherwise: a hang-up that lands just
// before the write begins, and so cannot cancel it, is seen within this.
constexpr DWORD kBlockingWriteMs = 250;
// The drain's sleeps while the port's own queue empties: what it takes at the line's speed,
// within these.
constexpr DWORD kDrainSleepMinMs = 1;
constexpr DWORD kDrainSleepMaxMs = kDcdPeriodMs;

// FileModeInformation tells a handle opened for overlapped I/O from one whose calls block.
struct FileModeInformation {
  ULONG mode;
};
constexpr auto kFileModeInformation = static_cast<FILE_INFORMATION_CLASS>(16);
constexpr ULONG kSynchronousIo = 0x10 | 0x20;  // FILE_SYNCHRONOUS_IO_ALERT, _NONALERT

bool takesOverlappedIo(HANDLE handle) {
  IO_STATUS_BLOCK status{};
  FileModeInformation information{};
  return NtQueryInformationFile(handle, &status, &information, sizeof information,
                                kFileModeInformation) >= 0 &&
         (information.mode & kSynchronousIo) == 0;
}

std::string errorText(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = length > 0 ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
    said.pop_back();
  }
  return said + " (error " + std::to_string(error) + ")";
}

// Eight bits without parity, nothing the driver would replace or drop: every byte leaves as
// sent. Speed, stop bits and flow control are the BBS's and stay as they are.
DCB rawState(const DCB& found) {
  DCB raw = found;
  raw.fBinary = TRUE;
  raw.fParity = FALSE;
  raw.fErrorChar = FALSE;
  raw.fNull = FALSE;
  raw.fAbortOnError = FALSE;
  raw.ByteSize = 8;
  raw.Parity = NOPARITY;
  return raw;
}

}  // namespace

bool HandleCommPort::state(DCB& state) {
  state.DCBlength = sizeof state;
  return GetCommState(handle, &state) != 0;
}

bool HandleCommPort::setState(const DCB& state) {
  DCB copy = state;
  return SetCommState(handle, &copy) != 0;
}

bool HandleCommPort::timeouts(COMMTIMEOUTS& timeouts) {
  return GetCommTimeouts(handle, &timeouts) != 0;
}

bool HandleCommPort::setTimeouts(const COMMTIMEOUTS& timeouts) {
  COMMTIMEOUTS copy = timeouts;
  return SetCommTimeouts(handle, &copy) != 0;
}

bool HandleCommPort::modemStatus(DWORD& status) { return GetCommModemStatus(handle, &status) != 0; }

bool HandleCommPort::outputQueued(DWORD& queued) {
  COMSTAT state{};
  DWORD errors = 0;
  if (ClearCommError(handle, &errors, &state) == 0) return false;
  queued = state.cbOutQue;
  return true;
}

SerialEndpoint::SerialEndpoint(std::string path, platform::Handle adopted, bool clocal,
                               CommPort* comm)
    : path_(std::move(path)),
      adopted_(adopted),
      clocal_(clocal),
      comm_(comm != nullptr ? comm : &own_),
      writer_(kWriteSize) {}

SerialEndpoint::~SerialEndpoint() { close(); }

bool SerialEndpoint::refuse(std::string& why, const std::string& reason) {
  platform::stopRestoringOnEndingSignal(this);
  why = reason;
  if (handle_ != INVALID_HANDLE_VALUE && adopted_ == platform::kNoHandle) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  return false;
}

bool SerialEndpoint::open(std::string& why) {
  if (handle_ != INVALID_HANDLE_VALUE) return true;
  gone_ = false;
  changed_ = false;
  std::string name = path_;
  if (adopted_ != platform::kNoHandle) {
    name = "descriptor " + std::to_string(adopted_);
    handle_ = platform::win32Handle(adopted_);
    DWORD flags = 0;
    if (GetHandleInformation(handle_, &flags) == 0) return refuse(why, name + " is not open");
    // A lent handle is used as it was opened: a port cannot be opened twice.
    overlapped_ = takesOverlappedIo(handle_);
  } else {
    // The device namespace reaches every port, COM10 and up too.
    const std::string device = path_.starts_with("\\\\.\\") ? path_ : "\\\\.\\" + path_;
    handle_ = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
      return refuse(why, name + ": " + errorText(GetLastError()));
    overlapped_ = true;
  }
  own_.handle = handle_;
  savedState_ = DCB{};
  savedState_.DCBlength = sizeof savedState_;
  if (!comm_->state(savedState_) || !comm_->timeouts(savedTimeouts_)) {
    return refuse(why, name + " is not a serial port: " + errorText(GetLastError()));
  }
  // From before the first change: a console event or a crash that ends the door from here on
  // puts the port back.
  platform::restoreOnEndingSignal(this);
  changed_ = true;
  DCB raw = rawState(savedState_);
  // Overlapped writes wait as long as the line takes. A blocking one comes back after a while
  // with what it wrote: soon where DCD is watched, so that the carrier is looked at.
  COMMTIMEOUTS timeouts = savedTimeouts_;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  DWORD status = 0;
  modemLines_ = comm_->modemStatus(status);
  if (!overlapped_) {
    timeouts.WriteTotalTimeoutConstant = modemLines_ && !clocal_ ? kDcdPeriodMs : kBlockingWriteMs;
  }
  if (!comm_->setState(raw) || !comm_->setTimeouts(timeouts)) {
    const DWORD error = GetLastError();
    restoreInSignalHandler();
    changed_ = false;
    return refuse(why, name + ": " + errorText(error));
  }
  if (overlapped_) writer_.attach(handle_, false);
  keepConsoleOffLine(platform::fromWin32Handle(handle_), name);
  return true;
}

std::size_t SerialEndpoint::send(const RingPieces& bytes) {
  if (handle_ == INVALID_HANDLE_VALUE || gone_) return 0;
  // A lent handle whose writes block takes bytes only in the sleep's write.
  if (!overlapped_) return 0;
  const std::size_t taken = writer_.start(bytes);
  if (writer_.failed()) gone_ = true;  // the other side hung up (a pty's master closed)
  return taken;
}

std::size_t SerialEndpoint::writeBlocking(const RingPieces& bytes) {
  // A hang-up cancels the write from the console event's thread.
  const RingPieces piece = {bytes.first.empty() ? bytes.second : bytes.first, {}};
  const std::size_t count = std::min(piece.first.size(), kWriteSize);
  DWORD written = 0;
  platform::cancelOnHangUp(true);
  const bool done =
      !platform::hangUpNoted() &&
      WriteFile(handle_, piece.first.data(), static_cast<DWORD>(count), &written, nullptr) != 0;
  platform::cancelOnHangUp(false);
  if (!done && GetLastError() != ERROR_OPERATION_ABORTED && !platform::hangUpNoted()) {
    gone_ = true;
  }
  return written;
}

std::size_t SerialEndpoint::sendWaiting(const RingPieces& bytes) {
  while (handle_ != INVALID_HANDLE_VALUE && !gone_ && !platform::hangUpNoted()) {
    if (!overlapped_) return writeBlocking(bytes);
    if (const std::size_t sent = send(bytes); sent > 0 || gone_) return sent;
    // Until the write on its way ends; a port whose DCD is watched is looked at meanwhile.
    const bool watchDcd = modemLines_ && !clocal_;
    writer_.wait(watchDcd ? kDcdPeriodMs : INFINITE);
    if (writer_.failed()) gone_ = true;
    if (watchDcd && writer_.busy()) return 0;
  }
  return 0;
}

std::size_t SerialEndpoint::kernelRoom() {
  if (handle_ == INVALID_HANDLE_VALUE || gone_) return 0;
  return !overlapped_ || !writer_.busy() ? kWriteSize : 0;
}

bool SerialEndpoint::kernelSent() {
  // A line that hung up has not delivered what it held.
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  if (gone_ || (overlapped_ && writer_.busy())) return false;
  if (writer_.failed()) gone_ = true;
  if (!carrier()) return false;
  DWORD queued = 0;
  return !comm_->outputQueued(queued) || queued == 0;
}

void SerialEndpoint::waitForSent() {
  if (handle_ == INVALID_HANDLE_VALUE || gone_) return;
  if (overlapped_ && writer_.busy()) {
    writer_.wait(modemLines_ && !clocal_ ? kDcdPeriodMs : INFINITE);
    if (writer_.failed()) gone_ = true;
    return;
  }
  // Nothing tells when the port's own queue is empty: sleep about as long as it takes to leave.
  DWORD queued = 0;
  if (!comm_->outputQueued(queued)) queued = 0;
  DWORD sleepMs = kDrainSleepMinMs;
  if (savedState_.BaudRate > 0) {
    sleepMs = static_cast<DWORD>(static_cast<unsigned long long>(queued) * 10U * 1000U /
                                 savedState_.BaudRate);
  }
  const HANDLE hangUp = platform::hangUpEvent();
  const DWORD ms = std::clamp(sleepMs, kDrainSleepMinMs, kDrainSleepMaxMs);
  if (hangUp != nullptr) {
    WaitForSingleObject(hangUp, ms);
  } else {
    Sleep(ms);
  }
}

bool SerialEndpoint::carrier() {
  if (handle_ == INVALID_HANDLE_VALUE || gone_) return false;
  if (!modemLines_ || clocal_) return true;
  DWORD status = 0;
  if (!comm_->modemStatus(status)) {
    gone_ = true;  // the port itself has gone (a USB adapter pulled out)
    return false;
  }
  return (status & MS_RLSD_ON) != 0;
}

void SerialEndpoint::restoreInSignalHandler() const noexcept {
  // The state and timeouts belong to the port, which the BBS has back after the door.
  comm_->setState(savedState_);
  comm_->setTimeouts(savedTimeouts_);
}

void SerialEndpoint::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  writer_.cancel();
  writer_.attach(nullptr, false);
  if (changed_) restoreInSignalHandler();
  changed_ = false;
  // Only once the port is back, and before its handle can be another file's.
  platform::stopRestoringOnEndingSignal(this);
  if (adopted_ == platform::kNoHandle) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace driver
