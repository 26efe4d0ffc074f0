// Byte layout of the record that gives each package entry its 64-bit
// offset and size (tag "SIZE", in the package block's record list), for a
// release whose files, or whose payload, reach past what the table's
// 32-bit signed fields hold (2 GiB less a byte). The table keeps every
// number that fits as it always did; a field whose number does not fit
// holds kFieldFull.
//
// One form byte, then one row per entry, in table order: the offset, then
// the size, each a uint64 (little-endian, as every number of the block).
// A directory's row is all zero. Only the host and windows installers
// read it; a dos release never has one.
#pragma once

#include <stdint.h>

namespace size_format {

constexpr char kTag[5] = "SIZE";
constexpr uint8_t kForm = 1;

constexpr uint32_t kFormAt = 0;
constexpr uint32_t kRowsAt = 1;
constexpr uint32_t kRowBytes = 16;
constexpr uint32_t kRowOffsetAt = 0;
constexpr uint32_t kRowSizeAt = 8;

// What a table field holds in place of a number it cannot.
constexpr uint32_t kFieldFull = 0x7FFFFFFF;

constexpr uint32_t BodyBytes(uint32_t entryCount) {
    return kRowsAt + entryCount * kRowBytes;
}

// The table field for `number`.
constexpr uint32_t FieldFor(uint64_t number) {
    return number < kFieldFull ? static_cast<uint32_t>(number) : kFieldFull;
}

}  // namespace size_format
