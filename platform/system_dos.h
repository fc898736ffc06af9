#pragma once

#include <cstdint>
#include <string_view>

// The DOS and BIOS calls the DOS files share. The program is one segment (a .COM): CS, DS, ES
// and SS are the same, so a pointer is an offset in that segment, and a call's DS:DX or ES:DI is
// the pointer as it is.
namespace platform::dos {

/// The registers a DOS or BIOS call reads and writes, and the carry flag it returns.
struct Call {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  bool carry = false;
};

/// Issues software interrupt Vector with call's registers and leaves its results there. BP and
/// ES are kept, and the direction flag cleared again: some BIOSes and drivers change them, and
/// the compiled code counts on all three.
template <std::uint8_t Vector>
inline void interrupt(Call& call) {
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%es\n\t"
      "int %[vector]\n\t"
      "popw %%es\n\t"
      "popl %%ebp\n\t"
      "cld"
      : "+a"(call.ax), "+b"(call.bx), "+c"(call.cx), "+d"(call.dx), "+S"(call.si), "+D"(call.di),
        "=@ccc"(call.carry)
      : [vector] "i"(Vector)
      : "memory");
}

/// interrupt() on a copy of call, which it returns.
template <std::uint8_t Vector>
inline Call interruptCall(Call call) {
  interrupt<Vector>(call);
  return call;
}

/// A pointer into the program's segment as the offset a call carries.
inline std::uint16_t offsetOf(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

/// INT 21h with AH = function and the rest of call as given.
inline Call dosCall(std::uint8_t function, Call call = {}) {
  call.ax = static_cast<std::uint16_t>((call.ax & 0x00FFU) | (function * 256U));
  interrupt<0x21>(call);
  return call;
}

/// The segment the program runs in, which is its program segment prefix too.
std::uint16_t ownSegment();
/// The byte or the 16-bit word at segment:offset, anywhere in the first megabyte.
std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset);
std::uint16_t peekWord(std::uint16_t segment, std::uint16_t offset);

/// The BIOS's count of timer ticks since midnight, made to run on past midnight.
std::uint32_t biosTicks();
/// The length of one BIOS timer tick, in nanoseconds (65536 periods of the 1.193182 MHz timer).
inline constexpr std::uint32_t kTickNanoseconds = 54'925'439;

/// Gives the rest of this time slice back to a multitasker (Windows, DESQview, OS/2) where one
/// answers INT 2Fh AX=1680h; asked once, and nothing at all is done where none answered.
void giveBackTimeSlice();
/// True when a multitasker answered the first giveBackTimeSlice() (which this makes, if none has
/// been made yet).
bool multitaskerPresent();

/// Writes bytes to handle, which takes them as they are (DOS handles know no text mode).
/// False when a write failed or the disk was full.
bool writeHandle(std::uint16_t handle, std::string_view bytes);

/// Takes Ctrl-C and Ctrl-Break (INT 23h) from DOS: pressed at the local keyboard they no longer
/// end the door. Given back by endProgram().
void takeBreakVector();

/// Ends the program with status through INT 21h 4Ch, after giving back every interrupt vector it
/// took. The one way out of the program.
[[noreturn]] void endProgram(std::uint8_t status);

}  // namespace platform::dos
