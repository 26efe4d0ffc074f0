// The package block's "PACK" record: how the payload behind the image is
// packed. A block without it holds a stored payload, and so does one whose
// record's method is none: packing was asked for and did not make the
// payload smaller, and the record keeps what it made (the target's method
// at the level asked, `packedLength` bytes from `decodedLength`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/qempack/package_block.h"

namespace qempack {

constexpr std::string_view kPackingTag = "PACK";

struct PackingRecord {
    uint8_t method;  // platform/payload_decoder.h's kPacking*
    uint8_t level;   // as the packer used it; not read by the installer
    uint64_t packedLength;
    uint64_t decodedLength;
};

// The lengths' low halves, then, for a payload of more than 2 GiB (whose
// stream may pass 4 GiB), both high halves: the form is chosen by the
// decoded length alone, so that the record keeps its size from the first
// encoding, before the stream is packed, to the last.
BlockRecord EncodePackingRecord(const PackingRecord& packing);

// Sets the block's record to say that its payload is stored, packing at
// `level` having made `packedLength` bytes of `payloadLength`.
void SetStoredPackingRecord(PackageBlock& block, uint8_t level, uint64_t packedLength,
                            uint64_t payloadLength);

// The block's packing, none when it has no record; the problem when the
// record is not one.
struct DecodedPacking {
    std::optional<PackingRecord> packing;
    std::string problem;
};
DecodedPacking DecodePackingRecord(const PackageBlock& block);

}  // namespace qempack
