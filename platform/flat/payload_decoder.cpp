// zstd decoding for the host installer, in a workspace of fixed size: the
// decoder's context, its input block and its window all lie in one static
// array, so decoding takes nothing from the heap. The window is capped, and
// a stream that asks for more is refused as damaged; pages of the array the
// window never reaches are never touched.
#define ZSTD_STATIC_LINKING_ONLY
#include "platform/payload_decoder.h"

#include <zstd.h>

#include "platform/flat/zstd_window.h"

namespace {

// Context, input block and output staging take a little under 512 KiB over
// the window itself.
constexpr size_t kWorkspaceBytes = (size_t{1} << kZstdWindowLog) + (size_t{512} << 10);
alignas(64) unsigned char workspace[kWorkspaceBytes];

ZSTD_DStream* stream;
bool ended;

}  // namespace

bool DecoderKnows(uint8_t method) {
    return method == kPackingZstd;
}

void StartDecoder(uint8_t) {
    ended = false;
    stream = ZSTD_initStaticDStream(workspace, sizeof workspace);
    if (stream == nullptr) return;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, kZstdWindowLog))) {
        stream = nullptr;
    }
}

uint8_t DecodeStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                   uint16_t outCapacity, uint16_t& outMade) {
    inUsed = 0;
    outMade = 0;
    if (stream == nullptr) return kDecodeDamaged;
    // One frame is the whole stream: anything after it is left unused, for
    // the caller to see as bytes over.
    if (ended) return kDecodeEnd;
    ZSTD_inBuffer input{in, inBytes, 0};
    ZSTD_outBuffer output{out, outCapacity, 0};
    const size_t result = ZSTD_decompressStream(stream, &output, &input);
    inUsed = static_cast<uint16_t>(input.pos);
    outMade = static_cast<uint16_t>(output.pos);
    if (ZSTD_isError(result)) return kDecodeDamaged;
    // 0 means the frame is decoded and all of it flushed.
    if (result == 0) {
        ended = true;
        return kDecodeEnd;
    }
    return kDecodeMore;
}
