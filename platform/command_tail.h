#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

/// The most characters a DOS command tail holds, after the program's name.
inline constexpr std::size_t kCommandTailCapacity = 127;

/// The arguments of a DOS command tail, split as DOS programs split it: blanks and tabs separate
/// arguments; a double quote ends the argument in progress and opens a quoted stretch, in which
/// blanks and tabs belong to the argument, and the closing quote ends that argument too (an
/// empty pair yields none, an unclosed one runs to the end); a backslash before a double quote
/// is a literal double quote; a carriage return ends the tail. Each argument is written,
/// terminated, into text, and arguments points at them in order, followed by a null entry.
/// text needs tail.size() + 1 characters, and arguments tail.size() / 2 + 2 entries; what does
/// not fit is left out. Returns how many arguments there are.
std::size_t splitCommandTail(std::string_view tail, std::span<char> text,
                             std::span<char*> arguments);

}  // namespace platform
