// Slicing by eight: eight bytes per step through eight tables of 256 words
// each (8 KiB, built by the compiler), several times faster than a byte at a
// time, so that checking a release costs little beside copying it.
#include "platform/checksum.h"

#include <string.h>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
    uint32_t t[8][256];
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        tables.t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < 8; ++k) {
            uint32_t previous = tables.t[k - 1][n];
            tables.t[k][n] = (previous >> 8) ^ tables.t[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint16_t count) {
    const auto& t = kTables.t;
    uint32_t c = ~crc;
    while (count >= 8) {
        // Little-endian words, as on every host this builds for.
        uint32_t low;
        uint32_t high;
        memcpy(&low, bytes, 4);
        memcpy(&high, bytes + 4, 4);
        low ^= c;
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        bytes += 8;
        count = static_cast<uint16_t>(count - 8);
    }
    while (count-- > 0) c = (c >> 8) ^ t[0][(c ^ *bytes++) & 0xFF];
    return ~c;
}
