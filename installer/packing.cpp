#include "installer/packing.h"

#include "installer/package.h"
#include "platform/payload_decoder.h"

namespace {

constexpr uint32_t kPackingRecordBytes = 10;
constexpr uint32_t kWidePackingRecordBytes = 18;
constexpr uint8_t kUnknownMethod = 0xFF;

}  // namespace

void ReadPacking(Packing& packing) {
    packing.method = kPackingNone;
    packing.level = 0;
    packing.packedLength = 0;
    packing.decodedLength = 0;
    uint32_t bodyBytes = 0;
    const uint32_t at = RecordAt("PACK", bodyBytes);
    if (at == 0) return;
    if (bodyBytes < kPackingRecordBytes) {
        packing.method = kUnknownMethod;
        return;
    }
    const bool wide = bodyBytes >= kWidePackingRecordBytes;
    if (!JoinHalves(RecordU32(at + 2), wide ? RecordU32(at + 10) : 0, packing.packedLength) ||
        !JoinHalves(RecordU32(at + 6), wide ? RecordU32(at + 14) : 0, packing.decodedLength)) {
        packing.method = kUnknownMethod;
        return;
    }
    packing.method = RecordByte(at);
    packing.level = RecordByte(at + 1);
}
