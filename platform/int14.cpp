#include "platform/int14.h"

namespace platform {

namespace {

// What answers while no driver is loaded. Kept out of the header, so that no caller of int14()
// guesses it is the driver and tests for it.
class NoDriver final : public FossilDriver {
 public:
  void call(Registers& r) override { r.ax = 0; }
};

constinit NoDriver noDriver;

}  // namespace

void FossilDriver::requestStatus(Registers& r) { call(r); }
void FossilDriver::writeBlock(Registers& r) { call(r); }
void FossilDriver::driverInfo(Registers& r) { call(r); }

namespace detail {

constinit FossilDriver* boundDriver = &noDriver;

}  // namespace detail

void bindFossilDriver(FossilDriver* driver) {
  detail::boundDriver = driver != nullptr ? driver : &noDriver;
}

FossilDriver* boundFossilDriver() {
  return detail::boundDriver == &noDriver ? nullptr : detail::boundDriver;
}

}  // namespace platform
