#include "platform/system_dos.h"

// The handler that takes Ctrl-C and Ctrl-Break: it returns to DOS with IRET, which tells DOS to
// go on with the call it was in, as though no key had been pressed. Real-mode code of its own,
// entered with whatever registers DOS has; it changes none.
asm(R"(
  .pushsection .text.brivet_break,"ax"
  .code16
  .globl brivet_break_handler
brivet_break_handler:
  iret
  .code16gcc
  .popsection
)");

extern "C" void brivet_break_handler();

namespace platform::dos {

namespace {

enum class Multitasker : std::uint8_t { unknown, present, absent };
Multitasker multitasker = Multitasker::unknown;

// INT 23h as DOS had it when the door took it; given back before the door ends.
bool breakTaken = false;
std::uint16_t breakOffset = 0;
std::uint16_t breakSegment = 0;

constexpr std::uint8_t kBreakVector = 0x23;
constexpr std::uint16_t kBiosDataSegment = 0x40;
constexpr std::uint16_t kTickCountOffset = 0x6C;
// The count goes back to 0 at midnight: 24 hours of ticks.
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

}  // namespace

std::uint16_t ownSegment() {
  std::uint16_t segment = 0;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value = 0;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
               : "memory");
  return value;
}

std::uint16_t peekWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint16_t value = 0;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
               : "memory");
  return value;
}

std::uint32_t biosTicks() {
  static std::uint32_t last = 0;
  static std::uint32_t days = 0;
  std::uint32_t ticks = 0;
  // One 32-bit read: the timer interrupt cannot land between its halves.
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
               : "=r"(ticks)
               : "r"(kBiosDataSegment), "r"(static_cast<std::uint32_t>(kTickCountOffset))
               : "memory");
  if (ticks < last) ++days;
  last = ticks;
  return days * kTicksPerDay + ticks;
}

void giveBackTimeSlice() {
  if (multitasker == Multitasker::absent) return;
  Call call{.ax = 0x1680};
  interrupt<0x2F>(call);
  if (multitasker == Multitasker::unknown) {
    // AL comes back 0 from a multitasker that took the call, unchanged from everything else.
    multitasker = (call.ax & 0xFFU) == 0 ? Multitasker::present : Multitasker::absent;
  }
}

bool multitaskerPresent() {
  if (multitasker == Multitasker::unknown) giveBackTimeSlice();
  return multitasker == Multitasker::present;
}

bool writeHandle(std::uint16_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto piece = static_cast<std::uint16_t>(bytes.size() > 0xFFF0U ? 0xFFF0U : bytes.size());
    const Call done = dosCall(0x40, {.bx = handle, .cx = piece, .dx = offsetOf(bytes.data())});
    // A full disk takes fewer bytes, at last none, without an error.
    if (done.carry || done.ax == 0) return false;
    bytes.remove_prefix(done.ax);
  }
  return true;
}

void takeBreakVector() {
  if (breakTaken) return;
  auto function = static_cast<std::uint16_t>(0x3500U | kBreakVector);
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %%dx\n\t"
      "popw %%es"
      : "+a"(function), "=b"(breakOffset), "=d"(breakSegment)
      :
      : "memory");
  (void)dosCall(0x25, {.ax = kBreakVector,
                       .dx = offsetOf(reinterpret_cast<const void*>(&brivet_break_handler))});
  breakTaken = true;
}

void endProgram(std::uint8_t status) {
  if (breakTaken) {
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w2, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(static_cast<std::uint16_t>(0x2500U | kBreakVector)), "d"(breakOffset),
          "r"(breakSegment)
        : "memory");
    breakTaken = false;
  }
  asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00U | status)) : "memory");
  // DOS does not come back from 4Ch.
  for (;;) {
  }
}

}  // namespace platform::dos
