// DOS keeps 32-bit offsets: the record's first form is all a dos release
// has. A length past what a 32-bit signed offset holds reads as negative,
// which separation refuses as a damaged payload, as the block check
// refuses a decoded length other than the entries'.
#include "installer/packing.h"

#include "installer/package.h"
#include "platform/payload_decoder.h"

namespace {

constexpr uint32_t kPackingRecordBytes = 10;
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
    packing.method = RecordByte(at);
    packing.level = RecordByte(at + 1);
    packing.packedLength = static_cast<FileOffset>(RecordU32(at + 2));
    packing.decodedLength = static_cast<FileOffset>(RecordU32(at + 6));
}
