// The failure report's text: "Runtime error NNN at SSSS:OOOO.", the number
// in at least three digits (a larger one keeps all of its), the place as
// its two halves in hex. Each target writes it with its own line end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/place.h"

// Room for the longest report, "Runtime error 65535 at FFFF:FFFF.".
constexpr size_t kFailureReportCapacity = 33;

// Writes the report without a line end into `out`, which holds at least
// kFailureReportCapacity characters; gives its length.
size_t FormatFailureReport(uint16_t number, Place at, char* out);
