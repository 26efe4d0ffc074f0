// How the payload lies behind the program image: stored byte for byte, or
// packed as one stream that separation decodes (the block's "PACK" record).
#pragma once

#include <stdint.h>

#include "platform/file_offset.h"

// Method (platform/payload_decoder.h), level the packer used, bytes of the
// stream behind the image and bytes it decodes to. A block without the
// record, as every release built before packing was, is stored. The record
// keeps the two lengths' low 32 bits, then, where a length reaches past
// them, both high halves behind: a record of the first form reads as it
// always did.
struct Packing {
    uint8_t method;
    uint8_t level;
    FileOffset packedLength;
    FileOffset decodedLength;
};

// The block's packing; a record too short to hold one, or with a length
// past the target's offsets, reads as an unknown method, which no target
// decodes.
void ReadPacking(Packing& packing);
