#include "link/fossil.h"

#include "platform/int14.h"

namespace fossil {

namespace {

using platform::fossil_interface::Function;

platform::Registers request(Function function, std::int16_t port) {
  platform::Registers r;
  r.ax = static_cast<std::uint16_t>(static_cast<std::uint8_t>(function) << 8);
  r.dx = static_cast<std::uint16_t>(port);
  return r;
}

}  // namespace

std::uint16_t initialise(std::int16_t port) {
  platform::Registers r = request(Function::kInitialise, port);
  r.bx = 0;
  platform::int14(r);
  return r.ax;
}

std::uint16_t requestStatus(std::int16_t port) {
  platform::Registers r = request(Function::kRequestStatus, port);
  platform::int14(r);
  return r.ax;
}

std::uint16_t writeBlock(std::int16_t port, const char* data, std::uint16_t count) {
  platform::Registers r = request(Function::kWriteBlock, port);
  r.cx = count;
  // The driver only reads the block; the register set has one pointer type for both directions.
  r.esdi = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
  platform::int14(r);
  return r.ax;
}

std::uint16_t driverInfo(std::int16_t port, std::uint8_t* record, std::uint16_t size) {
  platform::Registers r = request(Function::kDriverInfo, port);
  r.cx = size;
  r.esdi = record;
  platform::int14(r);
  return r.ax;
}

void deinitialise(std::int16_t port) {
  platform::Registers r = request(Function::kDeinitialise, port);
  platform::int14(r);
}

}  // namespace fossil
