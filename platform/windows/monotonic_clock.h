// The clock that frames and the retrace are timed by.
#pragma once

#include <stdint.h>

// Nanoseconds of the performance counter, from an arbitrary start.
uint64_t MonotonicNanos();
