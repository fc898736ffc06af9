#include "link/fossil.h"

#include "platform/int14.h"

namespace fossil {

namespace {

using platform::fossil_interface::Function;

// One interrupt with AH, DX, CX and ES:DI as given and BX = 0; returns AX.
std::uint16_t call(Function function, std::int16_t port, std::uint16_t cx = 0,
                   std::uint8_t* esdi = nullptr) {
  platform::Registers r;
  r.ax = static_cast<std::uint16_t>(static_cast<unsigned>(function) << 8);
  r.cx = cx;
  r.dx = static_cast<std::uint16_t>(port);
  r.esdi = esdi;
  platform::int14(r);
  return r.ax;
}

}  // namespace

std::uint16_t initialise(std::int16_t port) { return call(Function::kInitialise, port); }

std::uint16_t requestStatus(std::int16_t port) { return call(Function::kRequestStatus, port); }

std::uint16_t writeBlock(std::int16_t port, const char* data, std::uint16_t count) {
  // The driver only reads the block; the register set has one pointer type for both directions.
  return call(Function::kWriteBlock, port, count,
              reinterpret_cast<std::uint8_t*>(const_cast<char*>(data)));
}

std::uint16_t driverInfo(std::int16_t port, std::uint8_t* record, std::uint16_t size) {
  return call(Function::kDriverInfo, port, size, record);
}

void deinitialise(std::int16_t port) { (void)call(Function::kDeinitialise, port); }

}  // namespace fossil
