#include "platform/int14_stand_in.h"

namespace platform {

namespace {

FossilDriver* bound = nullptr;

}  // namespace

void int14(Registers& r) {
  if (bound == nullptr) {
    r.ax = 0;
    return;
  }
  bound->call(r);
}

void bindFossilDriver(FossilDriver* driver) { bound = driver; }

}  // namespace platform
