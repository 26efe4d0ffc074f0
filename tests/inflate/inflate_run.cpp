/*
 * Runs a deflate stream through the decoder and through zlib, and reports the result, the output
 * and the bytes taken in a form tests can compare. DecodeInPieces calls StartDecoder once and then
 * DecodeStep until the stream ends, is damaged or stalls. DeflateRaw makes the streams, and
 * ZlibInflateRaw gives the verdict to hold the decoder to.
 */
#include "tests/inflate/inflate_run.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "platform/payload_decoder.h"
#include "tests/inflate/array_window.h"

Decoded DecodeInPieces(const Bytes& stream, std::mt19937& rng, uint16_t maxIn, uint16_t maxOut) {
    Decoded result{kDecodeMore, {}, 0};
    StartDecoder(kPackingDeflate);
    std::uniform_int_distribution<uint32_t> inPick(1, maxIn);
    std::uniform_int_distribution<uint32_t> outPick(1, maxOut);
    for (;;) {
        // At the end of the stream this is 0, and steps go on with empty input so that output
        // still due can drain.
        size_t inBytes = std::min<size_t>(inPick(rng), stream.size() - result.used);
        Bytes in(stream.begin() + static_cast<ptrdiff_t>(result.used),
                 stream.begin() + static_cast<ptrdiff_t>(result.used + inBytes));
        Bytes out(outPick(rng));
        // Preset beyond the buffer sizes in use, so a step that forgets to set them fails the
        // checks below.
        uint16_t used = 0xFFFF;
        uint16_t made = 0xFFFF;
        uint8_t step = DecodeStep(in.data(), static_cast<uint16_t>(in.size()), used, out.data(),
                                  static_cast<uint16_t>(out.size()), made);
        EXPECT_LE(used, in.size());
        EXPECT_LE(made, out.size());
        // EXPECT does not stop the run, so the counts are clamped to keep the copy and the stream
        // position in range.
        used = std::min<uint16_t>(used, static_cast<uint16_t>(in.size()));
        made = std::min<uint16_t>(made, static_cast<uint16_t>(out.size()));
        result.used += used;
        result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + made);
        if (step != kDecodeMore) {
            result.outcome = step;
            EXPECT_FALSE(WindowIsOpen()) << "the window outlives its stream";
            return result;
        }
        if (used == 0 && made == 0) {
            // With input and room to spare a step must take or give.
            EXPECT_EQ(in.size(), 0u) << "no progress at stream byte " << result.used;
            // The outcome is still kDecodeMore from the start: this is how a cut stream is
            // reported.
            return result;
        }
    }
}

Decoded Decode(const Bytes& stream) {
    // The seed is fixed, so a stream is cut into the same pieces on every run.
    std::mt19937 fixed(1);
    return DecodeInPieces(stream, fixed, 2048, 2048);
}

Bytes DeflateRaw(const Bytes& data, int level, int strategy) {
    z_stream z{};
    // Negative window bits ask zlib for raw deflate, without header or checksum, with a 32 KiB
    // window.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // The bound leaves out the few bytes of an empty stream's last block.
    Bytes packed(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

Reference ZlibInflateRaw(const Bytes& stream) {
    Reference result{false, false, {}, 0};
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    uint8_t chunk[4096];
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        result.bytes.insert(result.bytes.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        // No progress although there is room means the input ran out; both flags then stay false.
        if (status == Z_BUF_ERROR && z.avail_out != 0) break;  // cut
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    result.ended = status == Z_STREAM_END;
    result.damaged = status == Z_DATA_ERROR;
    result.used = z.total_in;
    inflateEnd(&z);
    return result;
}
