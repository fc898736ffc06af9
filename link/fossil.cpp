#include "link/fossil.h"

namespace fossil {

using platform::fossil_interface::Function;

std::uint16_t initialise(Port port) {
  platform::Registers r = request(Function::kInitialise, port);
  r.bx = 0;
  platform::int14(r);
  return r.ax;
}

void deinitialise(Port port) {
  platform::Registers r = request(Function::kDeinitialise, port);
  platform::int14(r);
}

}  // namespace fossil
