// zstd decoding for the host installer, in a workspace of fixed size: the
// decoder's context, the piece of input it takes whole and the round
// buffer of decoded bytes, which holds the window, all lie in one static
// array, so decoding takes nothing from the heap. The window is capped, and
// a stream that asks for more is refused as damaged; pages of the array the
// window never reaches are never touched.
//
// The decoder is driven a piece at a time (a frame header, a block header,
// a block, the checksum), each handed over whole, with the decoded blocks
// one after another in the round buffer. That is what libzstd's streaming
// call does inside; driving it here leaves that call, its one-shot path
// and its dictionary handling out of every installer.
#define ZSTD_STATIC_LINKING_ONLY
#include "platform/payload_decoder.h"

#include <string.h>
#include <zstd.h>

#include "platform/flat/zstd_window.h"

namespace {

// Context, input piece and the round buffer's room over the window take a
// little under 512 KiB over the window itself.
constexpr size_t kWorkspaceBytes = (size_t{1} << kZstdWindowLog) + (size_t{512} << 10);
alignas(64) unsigned char workspace[kWorkspaceBytes];
// A packed block is at most a decoded one's largest size; headers and the
// checksum are smaller still.
constexpr size_t kPieceMax = ZSTD_BLOCKSIZE_MAX;

ZSTD_DCtx* context;
unsigned char* piece;  // the input piece being gathered
size_t pieceHave;      // how much of it is here
unsigned char* ring;   // the round buffer of decoded bytes
size_t ringBytes;
size_t blockRoom;  // the most one block decodes to, from the frame header
size_t decodeAt;   // where in the ring the next block decodes to
size_t giveAt;     // the decoded bytes not yet given: giveAt..giveEnd
size_t giveEnd;
bool headerSeen;     // the frame header was read and found within bounds
size_t headerBytes;  // its length, handed to the decoder from the piece
size_t headerFed;

size_t Smaller(size_t a, size_t b) {
    return a < b ? a : b;
}

// Reads the frame header gathered so far: how much more of it is wanted,
// 0 when it is whole and within bounds, or an error for a damaged or
// oversized one. Frames of other kinds (skippable ones) are never packed.
size_t ReadFrameHeader() {
    ZSTD_frameHeader header;
    const size_t wanted = ZSTD_getFrameHeader(&header, piece, pieceHave);
    if (ZSTD_isError(wanted)) return wanted;
    // More is wanted than is here, and never more than a piece holds.
    if (wanted > 0) {
        return wanted <= pieceHave || wanted > kPieceMax ? static_cast<size_t>(-1) : wanted;
    }
    if (header.frameType != ZSTD_frame) return static_cast<size_t>(-1);
    if (header.windowSize > (uint64_t{1} << kZstdWindowLog)) return static_cast<size_t>(-1);
    const size_t room = ZSTD_decodingBufferSize_min(header.windowSize, header.frameContentSize);
    if (ZSTD_isError(room) || room > ringBytes) return static_cast<size_t>(-1);
    blockRoom = header.blockSizeMax;
    headerBytes = header.headerSize;
    headerSeen = true;
    return 0;
}

// Hands the decoder one whole piece, decoding into the ring.
bool Feed(const unsigned char* src, size_t srcBytes) {
    // A block that might not fit before the ring's end decodes at its
    // start: everything before was given already.
    if (decodeAt + blockRoom > ringBytes) decodeAt = 0;
    const size_t made =
        ZSTD_decompressContinue(context, ring + decodeAt, ringBytes - decodeAt, src, srcBytes);
    if (ZSTD_isError(made)) return false;
    giveAt = decodeAt;
    decodeAt += made;
    giveEnd = decodeAt;
    return true;
}

}  // namespace

bool DecoderKnows(uint8_t method) {
    return method == kPackingZstd;
}

void StartDecoder(uint8_t) {
    const size_t contextBytes = (ZSTD_estimateDCtxSize() + 63) & ~size_t{63};
    context = ZSTD_initStaticDCtx(workspace, contextBytes);
    if (context != nullptr && ZSTD_isError(ZSTD_decompressBegin(context))) context = nullptr;
    piece = workspace + contextBytes;
    ring = piece + kPieceMax;
    ringBytes = sizeof workspace - contextBytes - kPieceMax;
    pieceHave = 0;
    blockRoom = ZSTD_BLOCKSIZE_MAX;
    decodeAt = giveAt = giveEnd = 0;
    headerSeen = false;
    headerBytes = headerFed = 0;
}

uint8_t DecodeStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                   uint16_t outCapacity, uint16_t& outMade) {
    inUsed = 0;
    outMade = 0;
    for (;;) {
        if (context == nullptr) return kDecodeDamaged;
        const size_t give = Smaller(giveEnd - giveAt, size_t{outCapacity} - outMade);
        memcpy(out + outMade, ring + giveAt, give);
        giveAt += give;
        outMade = static_cast<uint16_t>(outMade + give);
        if (giveAt < giveEnd) return kDecodeMore;
        // One frame is the whole stream: anything after it is left unused,
        // for the caller to see as bytes over.
        const size_t need = ZSTD_nextSrcSizeToDecompress(context);
        if (need == 0) return kDecodeEnd;
        if (headerFed < headerBytes) {
            // The header's parts as the decoder asks for them, from the
            // piece that holds it whole.
            if (headerFed + need > headerBytes || !Feed(piece + headerFed, need)) {
                context = nullptr;
                continue;
            }
            headerFed += need;
            if (headerFed == headerBytes) pieceHave = 0;
            continue;
        }
        size_t want = need;
        if (!headerSeen) {
            // The frame header is gathered whole and checked before the
            // decoder sees it.
            want = ReadFrameHeader();
            if (ZSTD_isError(want)) {
                context = nullptr;
                continue;
            }
            if (want == 0) continue;
        }
        if (want > kPieceMax) {
            context = nullptr;
            continue;
        }
        const uint16_t left = static_cast<uint16_t>(inBytes - inUsed);
        if (pieceHave == 0 && headerSeen && left >= want) {
            // Whole in the input already: decoded from where it is.
            if (!Feed(in + inUsed, want)) context = nullptr;
            inUsed = static_cast<uint16_t>(inUsed + want);
            continue;
        }
        const size_t take = Smaller(want - pieceHave, left);
        memcpy(piece + pieceHave, in + inUsed, take);
        pieceHave += take;
        inUsed = static_cast<uint16_t>(inUsed + take);
        if (pieceHave < want) return kDecodeMore;
        if (!headerSeen) continue;
        if (!Feed(piece, want)) context = nullptr;
        pieceHave = 0;
    }
}
