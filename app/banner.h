#pragma once

/// The program's name and version, as the usage screen and the caller's title line show it.
inline constexpr const char* kProgramName = "Brivet v1.2";

/// Follows the name on the usage screen and in the title line. The date is fixed, so every
/// build of one version shows the same text.
inline constexpr const char* kMakerNotice = " by the Brivet developers (2026-12-22)";
