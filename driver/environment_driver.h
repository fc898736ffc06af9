#pragma once

#include "platform/int14.h"

namespace driver {

/// The stand-in driver as the door runs it: its ports set up from BRIVET_COM<n>, every call
/// traced to BRIVET_FOSSIL_TRACE when that is set, and every port still open when the process
/// ends let go of as it was found. Nothing is read from the environment before the first call,
/// so a local run never looks at the settings.
platform::FossilDriver& environmentDriver();

}  // namespace driver
