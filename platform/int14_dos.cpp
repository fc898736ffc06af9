#include "platform/int14.h"
#include "platform/system_dos.h"

namespace platform {

namespace {

constexpr std::uint8_t kRequestStatus = 0x03;
constexpr std::uint8_t kDriverInfo = 0x1B;

std::uint8_t lastFunction = 0;

}  // namespace

// The FOSSIL driver is resident, loaded before the BBS: there is nothing to load.
void loadFossilDriver() {}

void int14(Registers& r) {
  // By the order of the link's calls, 1Bh or 03h after 03h is the next round of a wait for the
  // line (room in the output buffer, or the drain): the time until then is a multitasker's.
  const std::uint8_t function = r.ah();
  if (lastFunction == kRequestStatus && (function == kDriverInfo || function == kRequestStatus)) {
    dos::giveBackTimeSlice();
  }
  lastFunction = function;
  dos::Call call{.ax = r.ax, .bx = r.bx, .cx = r.cx, .dx = r.dx, .di = dos::offsetOf(r.esdi)};
  dos::interrupt<0x14>(call);
  r.ax = call.ax;
  r.bx = call.bx;
  r.cx = call.cx;
  r.dx = call.dx;
}

}  // namespace platform
