#include "platform/int14.h"

namespace platform {

namespace detail {

FossilDriver* boundDriver = nullptr;

}  // namespace detail

void bindFossilDriver(FossilDriver* driver) { detail::boundDriver = driver; }

}  // namespace platform
