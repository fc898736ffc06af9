#pragma once

#include <cstdint>

/// A port number as the FOSSIL driver counts ports (0 = COM1).
using PortIndex = std::uint8_t;

/// The PortIndex that selects local operation: no driver call for the whole run.
inline constexpr PortIndex kLocalPort = 255;
