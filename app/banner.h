#pragma once

// Literal pieces, so that every text built from them is a constant with no work at run time.
#define BRIVET_PROGRAM_NAME "Brivet v1.2"
// The date is fixed, so every build of one version shows the same text.
#define BRIVET_MAKER_NOTICE " by the Brivet developers (2026-12-22)"

/// The first line of the usage screen and the title line the caller is sent.
inline constexpr const char* kTitleLine = BRIVET_PROGRAM_NAME BRIVET_MAKER_NOTICE "\r\n\n";
