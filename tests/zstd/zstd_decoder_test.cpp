// The decoder in its fixed workspace: whatever libzstd packs within the
// window it allows comes back the same in any pieces, and a stream that
// asks for more room, or is no frame of data, is refused before a byte is
// given.
#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/flat/zstd_window.h"
#include "platform/payload_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data, int windowLog, bool checksum, bool pledged) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    if (pledged) ZSTD_CCtx_setPledgedSrcSize(context, data.size());
    Bytes packed(ZSTD_compressBound(data.size()));
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer out{packed.data(), packed.size(), 0};
    // Without a pledged size the input comes in two calls: one call with
    // all of it would tell the packer its size all the same.
    if (!pledged) ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
    const size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    EXPECT_EQ(left, 0u);
    packed.resize(out.pos);
    return packed;
}

// Text-like bytes with matches near and far: far ones reach back across
// the round buffer's wrap once the data is longer than the window.
Bytes Release(size_t size) {
    std::mt19937 rng(7);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = i >= 70000 && rng() % 4 != 0 ? data[i - 70000 + rng() % 64]
                                               : static_cast<uint8_t>('a' + rng() % 20);
    }
    return data;
}

struct Decoded {
    uint8_t end = kDecodeMore;
    Bytes bytes;
};

// Feeds `packed` in pieces of `inPiece` bytes into an output of `outPiece`,
// as the installer does, ending with empty input.
Decoded Decode(const Bytes& packed, size_t inPiece, uint16_t outPiece) {
    StartDecoder(kPackingZstd);
    Decoded decoded;
    Bytes out(outPiece);
    size_t at = 0;
    for (int idle = 0; idle < 2;) {
        const uint16_t give = static_cast<uint16_t>(std::min(inPiece, packed.size() - at));
        uint16_t used = 0;
        uint16_t made = 0;
        decoded.end = DecodeStep(packed.data() + at, give, used, out.data(), outPiece, made);
        at += used;
        decoded.bytes.insert(decoded.bytes.end(), out.begin(), out.begin() + made);
        if (decoded.end != kDecodeMore) break;
        idle = used == 0 && made == 0 ? idle + 1 : 0;
    }
    return decoded;
}

TEST(ZstdDecoder, GivesBackWhatWasPackedInAnyPieces) {
    const Bytes small = Release(5000);
    const Bytes large = Release((size_t{3} << 20) + 12345);
    struct Case {
        const Bytes* data;
        int windowLog;
        bool checksum;
        bool pledged;
        size_t inPiece;
        uint16_t outPiece;
    } const kCases[] = {
        {&small, kZstdWindowLog, false, true, 1, 1},
        {&small, kZstdWindowLog, true, false, 7, 3},
        // Longer than its 1 MiB window: the ring wraps many times.
        {&large, 20, false, false, 2048, 2048},
        {&large, 20, true, true, 65535, 65535},
        {&large, kZstdWindowLog, false, true, 2048, 2048},
    };
    for (const Case& c : kCases) {
        const Bytes packed = Pack(*c.data, c.windowLog, c.checksum, c.pledged);
        const Decoded decoded = Decode(packed, c.inPiece, c.outPiece);
        EXPECT_EQ(decoded.end, kDecodeEnd) << c.windowLog << " " << c.inPiece;
        EXPECT_TRUE(decoded.bytes == *c.data) << c.windowLog << " " << c.inPiece;
    }
}

TEST(ZstdDecoder, RefusesWhatItMayNotDecodeBeforeGivingAByte) {
    const Bytes data = Release(1 << 16);
    const Bytes wide = Pack(data, kZstdWindowLog + 1, false, false);
    Bytes changed = Pack(data, kZstdWindowLog, true, true);
    changed[changed.size() - 1] ^= 1;  // the frame's checksum
    // A skippable frame: no data, never packed by qempack.
    const Bytes skippable = {0x50, 0x2a, 0x4d, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
    const Bytes notZstd = {'P', 'K', 3, 4, 0, 0, 0, 0};
    for (const Bytes* packed : {&wide, &skippable, &notZstd}) {
        const Decoded decoded = Decode(*packed, 2048, 2048);
        EXPECT_EQ(decoded.end, kDecodeDamaged);
        EXPECT_TRUE(decoded.bytes.empty());
    }
    EXPECT_EQ(Decode(changed, 2048, 2048).end, kDecodeDamaged);
    // Cut short: the decoder waits for more and never says it ended.
    const Bytes whole = Pack(data, kZstdWindowLog, false, true);
    const Bytes cut(whole.begin(), whole.end() - 5);
    EXPECT_EQ(Decode(cut, 2048, 2048).end, kDecodeMore);
}

}  // namespace
