// Positions, lengths and counts of records in a file, and the payload's
// sizes. As wide as the target's addresses: 64 bits on host and windows,
// whose disks hold files past 4 GiB, 32 on dos, whose files end before
// 2 GiB and whose 16-bit code would pay for every wider sum with a call.
#pragma once

#include <stdint.h>

using FileOffset = intptr_t;
// The same numbers where only those at or above 0 can stand.
using FileCount = uintptr_t;
constexpr FileOffset kMostFileOffset = INTPTR_MAX;
// Whether the target reads the package block's 64-bit numbers at all.
constexpr bool kWideOffsets = sizeof(FileOffset) > 4;

// A number kept as two 32-bit halves (the package block keeps 64-bit
// numbers so), false when it does not fit this target's offsets.
inline bool JoinHalves(uint32_t low, uint32_t high, FileOffset& joined) {
    if constexpr (kWideOffsets) {
        const uint64_t whole = (static_cast<uint64_t>(high) << 16 << 16) | low;
        if (whole > static_cast<uint64_t>(kMostFileOffset)) return false;
        joined = static_cast<FileOffset>(whole);
        return true;
    } else {
        if (high != 0 || low > static_cast<uint32_t>(kMostFileOffset)) return false;
        joined = static_cast<FileOffset>(low);
        return true;
    }
}
