#pragma once

#include <cstdint>

#include "platform/fossil_interface.h"

// The FOSSIL driver calls the caller link makes, each on port (DX, the index with its sign).
namespace fossil {

inline constexpr std::uint16_t kInitialised = platform::fossil_interface::kInitialised;

/// 04h: initialises the port, with no break-flag address (BX = 0). kInitialised on success.
std::uint16_t initialise(std::int16_t port);

/// 03h: AH is the line status (bit 6: output buffer empty), AL the modem status (bit 7: carrier).
std::uint16_t requestStatus(std::int16_t port);

/// 19h: queues what fits of count bytes without waiting; returns how many were taken.
std::uint16_t writeBlock(std::int16_t port, const char* data, std::uint16_t count);

/// 1Bh: copies at most size bytes of the driver information record; returns how many.
std::uint16_t driverInfo(std::int16_t port, std::uint8_t* record, std::uint16_t size);

/// 05h: releases the port.
void deinitialise(std::int16_t port);

}  // namespace fossil
