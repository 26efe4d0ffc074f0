// Where a fail-stop call was made. The failure report prints a place as two
// four-digit hexadecimal halves, "SSSS:OOOO": the module number, then the call
// site's number within the module. Every call site passes its own constant
// (installer/places.h, platform/host/host_places.h), so a number stays the
// same from build to build, and the build writes a map from numbers to
// source lines (build/places.map).
#pragma once

#include <stdint.h>

typedef uint32_t Place;

constexpr Place MakePlace(uint16_t module, uint16_t site) {
    return (static_cast<uint32_t>(module) << 16) | site;
}
