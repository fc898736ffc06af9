#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/system_dos.h"

// The C and C++ runtime the compiled door calls into, under the names the compiler and the
// library headers use: no C library or libstdc++ is linked on DOS.

namespace {

namespace rt = platform::runtime;

// Enough for the longest message the door builds, with the room std::string leaves behind as it
// grows; nothing else allocates.
alignas(alignof(std::max_align_t)) std::array<std::byte, 2048> arenaBytes;
constinit rt::Arena arena{arenaBytes};

// Where the program segment prefix keeps the environment's segment; an environment is at most
// 32 KB.
constexpr std::uint16_t kEnvironmentPointer = 0x2C;
constexpr std::uint16_t kEnvironmentLimit = 0x8000;

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): the names the compiler and the headers call.
extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) {
  return rt::copyBytes(to, from, count);
}
void* memmove(void* to, const void* from, std::size_t count) {
  return rt::moveBytes(to, from, count);
}
void* memset(void* to, int value, std::size_t count) { return rt::fillBytes(to, value, count); }
int memcmp(const void* a, const void* b, std::size_t count) {
  return rt::compareBytes(a, b, count);
}
void* memchr(const void* bytes, int value, std::size_t count) {
  return const_cast<void*>(rt::findByte(bytes, value, count));
}
std::size_t strlen(const char* s) { return rt::stringLength(s); }
int strcmp(const char* a, const char* b) { return rt::compareStrings(a, b); }
int tolower(int c) { return rt::lowerCase(c); }

// The environment lies in a segment of its own: a value found there is copied out, into the
// one place every call returns.
char* getenv(const char* name) {
  static std::array<char, 128> value{};
  const std::uint16_t environment =
      platform::dos::peekWord(platform::dos::ownSegment(), kEnvironmentPointer);
  if (environment == 0) return nullptr;
  const std::size_t nameLength = rt::stringLength(name);
  std::uint16_t at = 0;
  while (at < kEnvironmentLimit && platform::dos::peekByte(environment, at) != 0) {
    std::size_t i = 0;
    while (i < nameLength &&
           platform::dos::peekByte(environment, static_cast<std::uint16_t>(at + i)) ==
               static_cast<unsigned char>(name[i])) {
      ++i;
    }
    auto next = static_cast<std::uint16_t>(at + i);
    if (i == nameLength && platform::dos::peekByte(environment, next) == '=') {
      std::size_t n = 0;
      for (++next; n + 1 < value.size(); ++n, ++next) {
        const std::uint8_t c = platform::dos::peekByte(environment, next);
        if (c == 0) break;
        value[n] = static_cast<char>(c);
      }
      value[n] = '\0';
      return value.data();
    }
    while (next < kEnvironmentLimit && platform::dos::peekByte(environment, next) != 0) ++next;
    at = static_cast<std::uint16_t>(next + 1U);
  }
  return nullptr;
}

// As the DOS runtime's abort: the message, status 3.
void abort() { platform::terminateAbnormally(); }

// The door ends through INT 21h 4Ch and runs no static destructors: none has work to do.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void __cxa_pure_virtual() { abort(); }

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return rt::divideUnsigned(n, d); }
std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t rest = 0;
  (void)rt::divideUnsigned(n, d, &rest);
  return rest;
}
std::int64_t __divdi3(std::int64_t n, std::int64_t d) { return rt::divideSigned(n, d); }
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  std::int64_t rest = 0;
  (void)rt::divideSigned(n, d, &rest);
  return rest;
}

}  // extern "C"

void* operator new(std::size_t count) {
  void* block = arena.allocate(count);
  if (block == nullptr) abort();
  return block;
}
void* operator new[](std::size_t count) { return operator new(count); }
void operator delete(void* block) noexcept { arena.release(block); }
void operator delete(void* block, std::size_t /*count*/) noexcept { arena.release(block); }
void operator delete[](void* block) noexcept { arena.release(block); }
void operator delete[](void* block, std::size_t /*count*/) noexcept { arena.release(block); }

// What the library's headers call where a hosted build would throw. The door never asks for
// more than a string can hold, so reaching one is a fault: it ends as abort() does.
namespace std {
void __throw_bad_alloc() { abort(); }
void __throw_bad_array_new_length() { abort(); }
void __throw_bad_function_call() { abort(); }
void __throw_logic_error(const char* /*what*/) { abort(); }
void __throw_length_error(const char* /*what*/) { abort(); }
void __throw_out_of_range(const char* /*what*/) { abort(); }
void __throw_out_of_range_fmt(const char* /*format*/, ...) { abort(); }
void __throw_invalid_argument(const char* /*what*/) { abort(); }

namespace chrono {
inline namespace _V2 {

// The BIOS tick count, 18.2 a second: the only clock every PC has.
steady_clock::time_point steady_clock::now() noexcept {
  const auto ticks = static_cast<std::int64_t>(platform::dos::biosTicks());
  return time_point(duration(ticks * platform::dos::kTickNanoseconds));
}

}  // namespace _V2
}  // namespace chrono
}  // namespace std
// NOLINTEND(bugprone-reserved-identifier)
