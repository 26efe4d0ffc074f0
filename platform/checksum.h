// The CRC-32 that a release keeps for each of its entries (IEEE 802.3, the
// reflected polynomial EDB88320h, as zlib and the package tools compute it),
// so that the installer can tell a damaged download before it installs any
// of it. Each target computes it as fast as its memory allows: the host with
// eight tables of its own, the dos target with one small table.
#pragma once

#include <stdint.h>

// The CRC of no bytes, from which every entry's CRC starts.
constexpr uint32_t kCrcStart = 0;

// The CRC of the bytes that gave `crc`, followed by `count` more bytes.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint16_t count);
