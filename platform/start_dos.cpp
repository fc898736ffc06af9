#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/command_tail.h"
#include "platform/process.h"
#include "platform/system_dos.h"

// Where DOS starts a .COM: at offset 100h of its program segment prefix, with CS, DS, ES and SS
// all that segment. The compiled code runs on a 386 and later: an older processor is told so,
// in code that any 8086 runs. The program's block is then cut to what the image, its data and
// its stack take (the linker script sets __brivet_paragraphs), so that the memory a BBS left
// free stays free, and the stack goes to the block's end.
asm(R"(
  .pushsection .text.brivet_start,"ax"
  .code16
  .globl _start
_start:
  cld
  pushf
  popw %ax
  movw %ax, %cx
  xorw $0x7000, %ax
  pushw %ax
  popf
  pushf
  popw %ax
  pushw %cx
  popf
  xorw %cx, %ax
  testw $0x7000, %ax
  jz 1f
  movw 2, %ax
  movw %cs, %bx
  subw %bx, %ax
  cmpw $__brivet_paragraphs, %ax
  jb 2f
  movl $__brivet_stack_top, %esp
  movw $__brivet_bss_start, %di
  movw $__brivet_bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  movw $__brivet_paragraphs, %bx
  movb $0x4A, %ah
  int $0x21
  xorl %ebp, %ebp
  calll brivet_arguments
  pushl brivet_argv
  pushl %eax
  calll main
  pushl %eax
  calll brivet_exit
1:
  movw $brivet_no_386, %dx
  jmp 3f
2:
  movw $brivet_no_memory, %dx
3:
  movb $0x09, %ah
  int $0x21
  movw $0x4C03, %ax
  int $0x21
brivet_no_386:
  .ascii "This program needs a 386 or later.\r\n$"
brivet_no_memory:
  .ascii "Not enough memory.\r\n$"
  .code16gcc
  .popsection
)");

namespace {

constexpr std::uint16_t kEnvironmentPointer = 0x2C;
constexpr std::uint16_t kCommandTail = 0x80;

std::array<char, 128> programPath{};
std::array<char, platform::kCommandTailCapacity + 1> argumentText{};
std::array<char*, platform::kCommandTailCapacity / 2 + 3> argumentList{};

// The full path DOS ran the program by: after the environment's strings, the empty one that
// ends them, and a count. An environment may be empty, or missing (segment 0).
void readProgramPath(std::uint16_t environment) {
  using platform::dos::peekByte;
  if (environment == 0) return;
  constexpr std::uint16_t kLimit = 0x8000;
  std::uint16_t at = 0;
  while (at < kLimit && peekByte(environment, at) != 0) {
    while (at < kLimit && peekByte(environment, at) != 0) ++at;
    ++at;
  }
  at = static_cast<std::uint16_t>(at + 3U);
  for (std::size_t i = 0; i + 1 < programPath.size(); ++i) {
    const std::uint8_t c = peekByte(environment, static_cast<std::uint16_t>(at + i));
    if (c == 0) break;
    programPath[i] = static_cast<char>(c);
  }
}

}  // namespace

using InitFunction = void (*)();
extern "C" {
extern const InitFunction brivet_init_start[];
extern const InitFunction brivet_init_end[];
char** brivet_argv = nullptr;
}

/// Runs the static constructors and reads the arguments; returns their count, with the program
/// path first, and leaves the list in brivet_argv for main.
extern "C" int brivet_arguments() {
  for (const InitFunction* init = brivet_init_start; init != brivet_init_end; ++init) (*init)();

  const std::uint16_t psp = platform::dos::ownSegment();
  readProgramPath(platform::dos::peekWord(psp, kEnvironmentPointer));
  std::array<char, platform::kCommandTailCapacity + 1> tail{};
  const std::size_t length =
      std::min<std::size_t>(platform::dos::peekByte(psp, kCommandTail), tail.size());
  for (std::size_t i = 0; i < length; ++i) {
    tail[i] = static_cast<char>(
        platform::dos::peekByte(psp, static_cast<std::uint16_t>(kCommandTail + 1U + i)));
  }
  argumentList[0] = programPath.data();
  const std::size_t count =
      platform::splitCommandTail(std::string_view(tail.data(), length), argumentText,
                                 std::span<char*>(argumentList).subspan(1));
  brivet_argv = argumentList.data();
  return static_cast<int>(count + 1);
}

/// Where main returns to, though the door's main never does.
extern "C" [[noreturn]] void brivet_exit(int status) { platform::exitProcess(status); }
