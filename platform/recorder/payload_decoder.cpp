// The recording platform decodes every method a release may use, whatever
// its target, so that a packed release's install can be recorded: zstd
// through libzstd, raw deflate through zlib. Each decoded byte costs the
// clock the time a period machine would take to decode it.
#include "platform/payload_decoder.h"

#include <zlib.h>
#include <zstd.h>

#include "platform/flat/zstd_window.h"
#include "platform/recorder/recording.h"

namespace {

uint8_t method = kPackingNone;
ZSTD_DStream* zstd = nullptr;
z_stream inflating{};
bool inflatingOpen = false;
bool ended = false;

uint8_t ZstdStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                 uint16_t outCapacity, uint16_t& outMade) {
    ZSTD_inBuffer input{in, inBytes, 0};
    ZSTD_outBuffer output{out, outCapacity, 0};
    const size_t result = ZSTD_decompressStream(zstd, &output, &input);
    inUsed = static_cast<uint16_t>(input.pos);
    outMade = static_cast<uint16_t>(output.pos);
    if (ZSTD_isError(result)) return kDecodeDamaged;
    if (result == 0) ended = true;
    return ended ? kDecodeEnd : kDecodeMore;
}

uint8_t DeflateStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                    uint16_t outCapacity, uint16_t& outMade) {
    inflating.next_in = const_cast<Bytef*>(in);
    inflating.avail_in = inBytes;
    inflating.next_out = out;
    inflating.avail_out = outCapacity;
    const int result = inflate(&inflating, Z_NO_FLUSH);
    inUsed = static_cast<uint16_t>(inBytes - inflating.avail_in);
    outMade = static_cast<uint16_t>(outCapacity - inflating.avail_out);
    if (result == Z_STREAM_END) ended = true;
    if (ended) return kDecodeEnd;
    // Z_BUF_ERROR only says that no progress was possible; the caller sees
    // that itself.
    if (result != Z_OK && result != Z_BUF_ERROR) return kDecodeDamaged;
    return kDecodeMore;
}

}  // namespace

bool DecoderKnows(uint8_t which) {
    return which == kPackingZstd || which == kPackingDeflate;
}

void StartDecoder(uint8_t which) {
    method = which;
    ended = false;
    if (which == kPackingZstd) {
        if (zstd == nullptr) zstd = ZSTD_createDStream();
        // The window the host installer decodes in, so that a recording
        // takes no more memory than an install and refuses what it refuses.
        if (zstd != nullptr) {
            ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
            ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, kZstdWindowLog);
        }
    } else if (which == kPackingDeflate) {
        if (inflatingOpen) inflateEnd(&inflating);
        inflating = z_stream{};
        inflatingOpen = inflateInit2(&inflating, -15) == Z_OK;
    }
}

uint8_t DecodeStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                   uint16_t outCapacity, uint16_t& outMade) {
    inUsed = 0;
    outMade = 0;
    if (ended) return kDecodeEnd;
    uint8_t step = kDecodeDamaged;
    if (method == kPackingZstd && zstd != nullptr) {
        step = ZstdStep(in, inBytes, inUsed, out, outCapacity, outMade);
    } else if (method == kPackingDeflate && inflatingOpen) {
        step = DeflateStep(in, inBytes, inUsed, out, outCapacity, outMade);
    }
    SpendDecoding(outMade);
    return step;
}
