// Four bits at a time through a table of 16 words: 64 bytes of the one data
// segment instead of the 1 KiB of a byte-wide table, which the file table
// of a large release needs more.
#include "platform/checksum.h"

namespace {

constexpr uint32_t kNibbleTable[16] = {0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu,
                                       0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
                                       0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
                                       0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint16_t count) {
    uint32_t c = ~crc;
    for (uint16_t i = 0; i < count; ++i) {
        c ^= bytes[i];
        c = (c >> 4) ^ kNibbleTable[c & 0x0F];
        c = (c >> 4) ^ kNibbleTable[c & 0x0F];
    }
    return ~c;
}
