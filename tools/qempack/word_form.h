// Word form: a file stored with each byte as a 16-bit little-endian word,
// decoded at install time by taking the word as a signed 16-bit number,
// subtracting 255 while it exceeds 255, and keeping the low 8 bits.
#pragma once

#include <cstdint>

namespace qempack {

constexpr uint8_t DecodedByte(uint16_t word) {
    int32_t value = static_cast<int16_t>(word);
    while (value > 255) value -= 255;
    return static_cast<uint8_t>(value & 0xFF);
}

}  // namespace qempack
