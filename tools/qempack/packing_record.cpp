#include "tools/qempack/packing_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/payload_decoder.h"

namespace qempack {
namespace {

constexpr size_t kBodyBytes = 10;
constexpr size_t kWideBodyBytes = 18;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
           (uint32_t{at[3]} << 24);
}

}  // namespace

BlockRecord EncodePackingRecord(const PackingRecord& packing) {
    BlockRecord record{{'P', 'A', 'C', 'K'}, {}};
    record.body.push_back(packing.method);
    record.body.push_back(packing.level);
    Put32(record.body, static_cast<uint32_t>(packing.packedLength));
    Put32(record.body, static_cast<uint32_t>(packing.decodedLength));
    if (packing.decodedLength > INT32_MAX) {
        Put32(record.body, static_cast<uint32_t>(packing.packedLength >> 32));
        Put32(record.body, static_cast<uint32_t>(packing.decodedLength >> 32));
    }
    return record;
}

void SetStoredPackingRecord(PackageBlock& block, uint8_t level, uint64_t packedLength,
                            uint64_t payloadLength) {
    for (BlockRecord& record : block.records) {
        if (std::string_view(record.tag.data(), record.tag.size()) != kPackingTag) continue;
        record =
            EncodePackingRecord(PackingRecord{kPackingNone, level, packedLength, payloadLength});
    }
}

DecodedPacking DecodePackingRecord(const PackageBlock& block) {
    const BlockRecord* record = block.Record(kPackingTag);
    if (record == nullptr) return {};
    if (record->body.size() < kBodyBytes) {
        return {std::nullopt, fmt::format("its packing record holds {} bytes, fewer than {}",
                                          record->body.size(), kBodyBytes)};
    }
    const uint8_t* body = record->body.data();
    const bool wide = record->body.size() >= kWideBodyBytes;
    const uint64_t packedHigh = wide ? Get32(body + 10) : 0;
    const uint64_t decodedHigh = wide ? Get32(body + 14) : 0;
    return {PackingRecord{body[0], body[1], Get32(body + 2) | packedHigh << 32,
                          Get32(body + 6) | decodedHigh << 32},
            {}};
}

}  // namespace qempack
