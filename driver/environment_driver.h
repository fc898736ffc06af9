#pragma once

#include "platform/int14_stand_in.h"

namespace driver {

/// The stand-in driver as the door runs it, loaded at the first use: its ports set up from
/// BRIVET_COM<n> at the first call on each, every call traced to BRIVET_FOSSIL_TRACE when that is
/// set, and every port still open when the process ends let go of as it was found. A port's
/// setting is read at its first call and the trace is opened at the first call, so a local run
/// neither reads the one nor writes the other.
platform::FossilDriver& environmentDriver();

}  // namespace driver
