// How the payload lies behind the program image: stored byte for byte, or
// packed as one stream that separation decodes (the block's "PACK" record).
#pragma once

#include <stdint.h>

// Method (platform/payload_decoder.h), level the packer used, bytes of the
// stream behind the image and bytes it decodes to. A block without the
// record, as every release built before packing was, is stored.
struct Packing {
    uint8_t method;
    uint8_t level;
    uint32_t packedLength;
    uint32_t decodedLength;
};

// The block's packing; a record too short to hold one reads as an unknown
// method, which no target decodes.
void ReadPacking(Packing& packing);
