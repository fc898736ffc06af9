#include "link/com_link.h"

#include <algorithm>
#include <string>

#include "link/fossil.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

namespace abi = platform::fossil_interface;

constexpr std::uint8_t kCarrierDetect = abi::kStatusCarrier;
constexpr std::uint8_t kOutputEmpty = abi::kStatusOutputEmpty >> 8;
constexpr int kCarrierLostStatus = 100;

}  // namespace

void ComLink::enterLocalMode() { localMode_ = true; }

void ComLink::openPort(PortIndex index) {
  // Widened with its sign: 128..254 become negative port numbers, which no driver call may carry.
  portIndex_ = fossil::Port(static_cast<std::int16_t>(index < 128 ? index : index - 256));
  if (portIndex_.index() < 0 || fossil::initialise(portIndex_) != fossil::kInitialised) {
    refuseInitialisation(index + 1U);
  }
  // A caller is on the line now: the local screen may fall behind, but never holds it up.
  platform::console().neverWait();
}

void ComLink::refuseInitialisation(unsigned comNumber) {
  platform::writeErr("ERROR: Unable to initialize COM" + std::to_string(comNumber) +
                     " via FOSSIL driver.\n\n");
  platform::exitProcess(1);
}

void ComLink::sendText(std::string_view text) {
  // Kept from the start: from here on the text is read from sending_, so that nothing of it
  // need be held across the echo's writes or the driver calls.
  sending_ = text;
  platform::writeOut(text);
  if (localMode_) return;
  // Mostly the text is one block, at most half the last reported buffer, which the driver takes
  // whole and leaves room after at once: that case goes straight through, the rest out of line.
  const std::size_t half = outputSize() / 2U;
  if (sending_.size() > half) [[unlikely]] {
    sendInBlocks(sending_);
    return;
  }
  threshold_ = sending_.size() + half;
  const std::uint16_t taken =
      fossil::writeBlock(portIndex_, sending_.data(), static_cast<std::uint16_t>(sending_.size()));
  if (taken < sending_.size()) [[unlikely]] {
    sendRest(taken);
    return;
  }
  awaitRoom();
}

void ComLink::sendRest(std::size_t taken) {
  const std::string_view rest = sending_.substr(taken);
  awaitRoom();
  sendInBlocks(rest);
}

void ComLink::sendInBlocks(std::string_view text) {
  const char* s = text.data();
  std::size_t left = text.size();
  // Each block is at most half the last reported buffer, so the wait after it can be met;
  // whatever the driver did not take is offered again, so no byte is lost or reordered.
  // Before the first report (or from a driver that never reports) the size is 0 and the whole
  // rest is offered.
  do {
    const std::uint16_t size = outputSize();
    std::size_t block = std::min<std::size_t>(left, UINT16_MAX);
    if (size > 0) block = std::min<std::size_t>(block, std::max<std::size_t>(size / 2U, 1U));
    const std::uint16_t taken =
        fossil::writeBlock(portIndex_, s, static_cast<std::uint16_t>(block));
    const std::size_t sent = std::min<std::size_t>(taken, block);
    s += sent;
    left -= sent;
    // Room for this block again and half the buffer besides: what stays queued is then under
    // half the buffer, so the next block (at most half) is taken whole, and the door waits
    // while the line drains instead of offering bytes a few at a time.
    threshold_ = block + size / 2;
    awaitRoom();
  } while (left > 0);
}

inline void ComLink::awaitRoom() {
  refreshDriverInfo();
  watchCarrier();
  // Mostly there is room at once: what follows is the wait, kept out of the way of every send.
  if (!hasRoom()) [[unlikely]]
    waitForRoom();
}

void ComLink::waitForRoom() {
  // The door waits on the line from here: the local screen shows first what the caller got.
  platform::console().flush();
  do {
    refreshDriverInfo();
    watchCarrier();
  } while (!hasRoom());
}

inline bool ComLink::hasRoom() {
  const std::uint16_t size = outputSize();
  // A driver that reports no buffer is paced on its output-empty bit instead.
  if (size == 0) return outputDrained();
  // A threshold beyond the whole buffer can never be met; an empty buffer is the most room
  // there is. Mostly the threshold is met outright, and the first test decides.
  const std::uint16_t free = outputFree();
  return free >= threshold_ || free >= size;
}

void ComLink::closePort() {
  platform::console().flush();
  if (localMode_) {
    // The local screen is the only audience here: a message it never showed is no success.
    if (platform::console().outputLost()) {
      platform::failWithError("Standard output was closed; the message was not shown.");
    }
    return;
  }
  while (!outputDrained()) watchCarrier();
  fossil::deinitialise(portIndex_);
}

bool ComLink::carrierPresent() {
  modemStatus_ = static_cast<std::uint8_t>(fossil::requestStatus(portIndex_) & 0xFF);
  return (modemStatus_ & kCarrierDetect) != 0;
}

bool ComLink::outputDrained() {
  lineStatus_ = static_cast<std::uint8_t>(fossil::requestStatus(portIndex_) >> 8);
  return (lineStatus_ & kOutputEmpty) != 0;
}

void ComLink::refreshDriverInfo() {
  fossil::driverInfo(portIndex_, driverInfo_.data(), kDriverInfoSize);
}

inline void ComLink::watchCarrier() {
  if (!carrierPresent()) [[unlikely]]
    endForLostCarrier();
}

void ComLink::endForLostCarrier() {
  platform::writeErr("\r\nExiting to BBS... carrier was lost.");
  removeInUseFlag();
  platform::exitProcess(kCarrierLostStatus);
}

void ComLink::keepWatch() {
  platform::console().flush();
  if (!localMode_) watchCarrier();
}

void ComLink::removeInUseFlag() { platform::removeFile(kInUseFlagPath); }

std::uint16_t ComLink::outputSize() const {
  return abi::wordAt(driverInfo_.data(), abi::record::kOutputSize);
}

std::uint16_t ComLink::outputFree() const {
  return abi::wordAt(driverInfo_.data(), abi::record::kOutputFree);
}
