#pragma once

#include <array>
#include <cstddef>

namespace platform {

/// The longest path the door opens or deletes, as the -D and -F options allow.
inline constexpr std::size_t kDosPathCapacity = 131;

/// A path of at most kDosPathCapacity characters and a terminator.
using DosPathBuffer = std::array<char, kDosPathCapacity + 1>;

/// DOS file names ignore letter case; BBS packages on Linux write DOOR.SYS, door.sys or
/// Door.Sys as they please. Looks in the folder part of path (everything up to its last '/',
/// used as given; the current folder when there is none) for another entry whose name differs
/// from the last component of path only in the case of ASCII letters, and writes the folder part
/// followed by that name into found. When several do, the first in byte order wins (DOOR.SYS
/// before Door.sys before door.sys), so every run picks the same one. False, with found
/// unspecified, when there is none, the folder cannot be read, or path is empty, ends in '/' or
/// is longer than kDosPathCapacity. Callers try the exact name first: it always wins.
bool findCaseVariant(const char* path, DosPathBuffer& found);

}  // namespace platform
