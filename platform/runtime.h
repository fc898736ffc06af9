#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The few pieces of a C and C++ runtime that the door's code asks for, for a system that has
// none to link (DOS): byte and string functions, 64-bit division and a small arena for operator
// new. Written in portable C++ under names of their own, so that they are tested on every
// system; runtime_dos.cpp gives them the names the compiler's calls use.
namespace platform::runtime {

void* copyBytes(void* to, const void* from, std::size_t count);
void* moveBytes(void* to, const void* from, std::size_t count);
void* fillBytes(void* to, int value, std::size_t count);
int compareBytes(const void* a, const void* b, std::size_t count);
const void* findByte(const void* bytes, int value, std::size_t count);
std::size_t stringLength(const char* s);
int compareStrings(const char* a, const char* b);
/// The C locale's tolower: ASCII capitals only.
int lowerCase(int c);

/// Unsigned 64-bit division by shifts and subtraction (no division instruction takes 64 bits
/// on a 386); the remainder goes to remainder when that is not null. A divisor of 0 gives a
/// quotient of all ones and the dividend as remainder, without a fault.
std::uint64_t divideUnsigned(std::uint64_t dividend, std::uint64_t divisor,
                             std::uint64_t* remainder = nullptr);
/// Signed division as C++ divides: the quotient rounded toward zero, the remainder with the
/// dividend's sign.
std::int64_t divideSigned(std::int64_t dividend, std::int64_t divisor,
                          std::int64_t* remainder = nullptr);

/// Memory handed out from one fixed block, for the few strings the door builds for a message.
/// Blocks are given back only in the order opposite to taking them: releasing the latest makes
/// its room free again, and releasing any other keeps its room until the run ends.
class Arena {
 public:
  constexpr explicit Arena(std::span<std::byte> storage) : storage_(storage) {}
  /// count bytes (at least one) aligned for any object, or nullptr when the arena has no room.
  void* allocate(std::size_t count);
  void release(void* block);
  [[nodiscard]] std::size_t used() const { return used_; }

 private:
  static constexpr std::size_t kAlignment = alignof(std::max_align_t);
  std::span<std::byte> storage_;
  std::size_t used_ = 0;
  std::size_t latest_ = 0;  // where the latest block starts
  std::size_t usedBeforeLatest_ = 0;
  bool hasLatest_ = false;
};

}  // namespace platform::runtime
