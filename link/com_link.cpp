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
  portIndex_ = static_cast<std::int16_t>(index < 128 ? index : index - 256);
  if (portIndex_ < 0 || fossil::initialise(portIndex_) != fossil::kInitialised) {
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
  platform::writeOut(text);
  if (localMode_) return;
  const char* s = text.data();
  std::size_t left = text.size();
  // Mostly the text is one block of at most half the last reported buffer, which the driver
  // takes whole. A longer one goes in blocks of that size, each followed by its wait, so that
  // the wait can be met; whatever the driver did not take is offered again, so no byte is lost
  // or reordered. Before the first report (or from a driver that never reports) the size is 0
  // and the whole rest is offered. An empty text is still offered, and waited for.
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
    awaitRoom(block + size / 2U);
  } while (left > 0);
}

void ComLink::awaitRoom(std::size_t threshold) {
  refreshDriverInfo();
  watchCarrier();
  if (hasRoom(threshold)) return;
  // The door waits on the line from here: the local screen shows first what the caller got.
  platform::console().flush();
  do {
    refreshDriverInfo();
    watchCarrier();
  } while (!hasRoom(threshold));
}

bool ComLink::hasRoom(std::size_t threshold) {
  const std::uint16_t size = outputSize();
  // A driver that reports no buffer is paced on its output-empty bit instead.
  if (size == 0) return outputDrained();
  // A threshold beyond the whole buffer can never be met; an empty buffer is the most room
  // there is.
  const std::uint16_t free = outputFree();
  return free >= threshold || free >= size;
}

void ComLink::closePort() {
  platform::console().flush();
  if (localMode_) {
    // The local screen is the only audience here: a message it never showed is no success.
    if (platform::console().outputLost()) {
      const std::string reason = platform::console().outputLostReason();
      platform::failWithError(
          "Standard output " +
          (reason.empty() ? "was closed" : "could not be written (" + reason + ")") +
          "; the message was not shown.");
    }
    return;
  }
  while (!outputDrained()) watchCarrier();
  fossil::deinitialise(portIndex_);
}

bool ComLink::carrierPresent() { return (fossil::requestStatus(portIndex_) & kCarrierDetect) != 0; }

bool ComLink::outputDrained() {
  return ((fossil::requestStatus(portIndex_) >> 8) & kOutputEmpty) != 0;
}

void ComLink::refreshDriverInfo() {
  fossil::driverInfo(portIndex_, driverInfo_.data(), kDriverInfoSize);
}

void ComLink::watchCarrier() {
  if (!carrierPresent()) endForLostCarrier();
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
