// Streams made by hand, each at one of the edges of the format: the
// decoder's verdict and zlib's must be the one the case names.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/payload_decoder.h"
#include "tests/inflate/deflate_bits.h"
#include "tests/inflate/inflate_run.h"

namespace {

// A dynamic block of the given code lengths, written with the plain code
// lengths' code, and then the symbols (with their extra bits) in its code.
struct Symbol {
    int symbol;
    int extraBits = 0;
    int extra = 0;
};

// `lengths` holds the literal/length code lengths first and the distance code lengths from index
// `literalCount` on. They are written as given, even when they form no valid code, and the caller
// must list the end-of-block symbol 256 itself when the block is to have one.
Bytes DynamicBlock(int literalCount, const std::vector<uint8_t>& lengths,
                   const std::vector<Symbol>& literalLengths,
                   const std::vector<Symbol>& distances = {}) {
    BitWriter w;
    int distanceCount = static_cast<int>(lengths.size()) - literalCount;
    DynamicHeader(w, true, literalCount, distanceCount, 19, PlainLengthCode(), PlainItems(lengths));
    std::vector<uint8_t> literalLengths_(lengths.begin(), lengths.begin() + literalCount);
    std::vector<uint8_t> distanceLengths(lengths.begin() + literalCount, lengths.end());
    std::vector<uint32_t> literalCodes = CanonicalCodes(literalLengths_);
    std::vector<uint32_t> distanceCodes = CanonicalCodes(distanceLengths);
    size_t d = 0;
    for (const Symbol& s : literalLengths) {
        w.Code(literalCodes[s.symbol], literalLengths_[s.symbol]);
        w.Bits(static_cast<uint32_t>(s.extra), s.extraBits);
        // Symbols above 256 are match lengths, which a distance must follow; `distances` is used
        // up in order, one for each of them.
        if (s.symbol > 256 && d < distances.size()) {
            const Symbol& distance = distances[d++];
            // A symbol without a code of its own is written as a one bit.
            if (distanceLengths[distance.symbol] == 0) {
                w.Bits(1, 1);
            } else {
                w.Code(distanceCodes[distance.symbol], distanceLengths[distance.symbol]);
            }
            w.Bits(static_cast<uint32_t>(distance.extra), distance.extraBits);
        }
    }
    return w.Finish();
}

// Code lengths for literal/length symbols 0..count-1 and distances behind.
std::vector<uint8_t> Lengths(int literalCount, std::initializer_list<std::pair<int, int>> literals,
                             int distanceCount, std::initializer_list<std::pair<int, int>> dists) {
    // Symbols not named keep length 0, meaning no code. With 258 literals and 1 distance the
    // result has 259 entries, and distance 0 sits at index 258.
    std::vector<uint8_t> lengths(static_cast<size_t>(literalCount + distanceCount), 0);
    for (auto [symbol, length] : literals) lengths[symbol] = static_cast<uint8_t>(length);
    for (auto [symbol, length] : dists)
        lengths[literalCount + symbol] = static_cast<uint8_t>(length);
    return lengths;
}

// A stored block to fill the history, then a match of length 3 reaching `distance` back. LEN is a
// 16-bit field, so `storedBytes` must stay below 65536.
Bytes StoredThenMatch(size_t storedBytes, int distance) {
    BitWriter w;
    w.Bits(0, 8);  // not the last block, stored, and on to the byte boundary
    w.Bits(static_cast<uint32_t>(storedBytes), 16);
    // NLEN is the one's complement of LEN: for 32767 (7FFFh) it is 8000h.
    w.Bits(static_cast<uint32_t>(~storedBytes & 0xFFFF), 16);
    for (size_t i = 0; i < storedBytes; ++i) w.Bits(static_cast<uint32_t>(i * 7), 8);
    w.FixedBlockHeader(true);
    w.Match(3, distance);
    w.EndOfBlock();
    return w.Finish();
}

// `outcome` is the verdict both decoders must reach; `bytes` is compared only when that is
// kDecodeEnd.
struct Case {
    const char* name;
    std::function<Bytes()> stream;
    uint8_t outcome;
    Bytes bytes = {};  // what a whole stream decodes to
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"block type 3",
         [] {
             BitWriter w;
             // All three bits set: the last-block flag and type 3, which the format reserves.
             w.Bits(7, 3);
             return w.Finish();
         },
         kDecodeDamaged},
        {"stored block whose NLEN is not LEN's complement",
         [] { return Bytes{0x01, 0x05, 0x00, 0x34, 0x12, 1, 2, 3, 4, 5}; }, kDecodeDamaged},
        {"stored block longer than the stream",
         [] { return Bytes{0x01, 0x0A, 0x00, 0xF5, 0xFF, 1, 2, 3}; }, kDecodeMore},
        {"distance before the first byte",
         [] {
             BitWriter w;
             w.FixedBlockHeader(true);
             w.Literal('a');
             // Only one byte has been put out, so a distance of 2 points before the start.
             w.Match(3, 2);
             w.EndOfBlock();
             return w.Finish();
         },
         kDecodeDamaged},
        {"distance 32768 behind 32767 bytes", [] { return StoredThenMatch(32767, 32768); },
         kDecodeDamaged},
        {"fixed length symbol 286",
         [] {
             BitWriter w;
             w.FixedBlockHeader(true);
             // Fixed codes for symbols 280 to 287 are eight bits counting up from C0h, so this is
             // 286: it has a code but stands for no length.
             w.Code(0xC0 + 6, 8);
             return w.Finish();
         },
         kDecodeDamaged},
        {"fixed distance symbol 30",
         [] {
             BitWriter w;
             w.FixedBlockHeader(true);
             w.Literal('a');
             w.Code(1, 7);  // length 3
             // Fixed distance codes are the symbol itself in five bits, so 30 can be written
             // although only 0 to 29 are distances.
             w.Code(30, 5);
             w.EndOfBlock();
             return w.Finish();
         },
         kDecodeDamaged},
        {"over-subscribed code lengths code",
         [] {
             BitWriter w;
             // Nineteen codes of one bit, where only two fit.
             DynamicHeader(w, true, 257, 1, 19, std::vector<uint8_t>(19, 1), {});
             return w.Finish();
         },
         kDecodeDamaged},
        {"incomplete code lengths code",
         [] {
             std::vector<uint8_t> code(19, 0);
             // Three codes of two bits fill three quarters of the code space and leave one pattern
             // without a meaning.
             code[0] = code[8] = code[18] = 2;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, 19, code, {{8, 0}, {18, 127}, {18, 127}});
             return w.Finish();
         },
         kDecodeDamaged},
        {"code lengths code of one code of one bit",
         [] {
             std::vector<uint8_t> code(19, 0);
             // One code of one bit leaves half the space unused. zlib accepts that for a distance
             // code, but not for the code that carries the code lengths.
             code[8] = 1;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, 19, code, {{8, 0}});
             return w.Finish();
         },
         kDecodeDamaged},
        {"287 literal/length codes",
         [] {
             BitWriter w;
             // The five-bit count field can express 287, but the format stops at 286.
             DynamicHeader(w, true, 287, 1, 19, PlainLengthCode(), {});
             return w.Finish();
         },
         kDecodeDamaged},
        {"31 distance codes",
         [] {
             BitWriter w;
             // Likewise 31 fits its field, while 30 distance codes are the most allowed.
             DynamicHeader(w, true, 257, 31, 19, PlainLengthCode(), {});
             return w.Finish();
         },
         kDecodeDamaged},
        {"repeat of the length before the first",
         [] {
             BitWriter w;
             // Symbol 16 repeats the previous length, and here none has come yet.
             DynamicHeader(w, true, 257, 1, 19, PlainLengthCode(), {{16, 0}});
             return w.Finish();
         },
         kDecodeDamaged},
        {"zeros past the last length",
         [] {
             BitWriter w;
             // The header announces 257 + 1 = 258 lengths, but each of these items stands for 11 +
             // 127 = 138 zeros, so the second runs on to 276.
             DynamicHeader(w, true, 257, 1, 19, PlainLengthCode(), {{18, 127}, {18, 127}});
             return w.Finish();
         },
         kDecodeDamaged},
        {"no end-of-block code",
         [] {
             std::vector<uint8_t> lengths(257, 8);
             // The 256 literals of eight bits fill the code exactly, so the missing end-of-block
             // code is the only thing to object to.
             lengths[256] = 0;
             lengths.push_back(1);
             return DynamicBlock(257, lengths, {{'a'}});
         },
         kDecodeDamaged},
        {"over-subscribed literal/length code",
         [] {
             // 257 codes of eight bits, one more than the 256 that fit.
             std::vector<uint8_t> lengths(257, 8);
             lengths.push_back(1);
             return DynamicBlock(257, lengths, {{'a'}, {256}});
         },
         kDecodeDamaged},
        {"incomplete literal/length code",
         [] {
             // 257 codes of nine bits out of 512 patterns leave 255 unused.
             std::vector<uint8_t> lengths(257, 9);
             lengths.push_back(1);
             return DynamicBlock(257, lengths, {{'a'}, {256}});
         },
         kDecodeDamaged},
        {"a distance code of one code of one bit",
         [] {
             // The literal/length code is complete (1/2 + 1/4 + 1/4). The single distance code is
             // not, but this is the incomplete form a decoder must accept. One 'a' and a match of
             // length 3 at distance 1 give four.
             return DynamicBlock(258, Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}, 1, {{0, 1}}),
                                 {{'a'}, {257}, {256}}, {{0}});
         },
         kDecodeEnd, Bytes{'a', 'a', 'a', 'a'}},
        {"the unused pattern of a one-code distance code",
         [] {
             BitWriter w;
             DynamicHeader(w, true, 258, 1, 19, PlainLengthCode(),
                           PlainItems(Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}, 1, {{0, 1}})));
             // The canonical codes here are 0 for 'a', 10 for 256 and 11 for 257; the only
             // distance code is 0.
             w.Code(0, 1);   // 'a'
             w.Code(3, 2);   // length 3
             w.Code(1, 1);   // no distance has this code
             w.Bits(0, 16);  // and more than any code would read
             return w.Finish();
         },
         kDecodeDamaged},
        {"a literal/length code of the end alone, no distance code",
         [] {
             // The one distance length is 0, so there is no distance code at all, which is fine as
             // long as no match asks for one.
             return DynamicBlock(257, Lengths(257, {{256, 1}}, 1, {}), {{256}});
         },
         kDecodeEnd},
        {"a distance without a distance code",
         [] {
             // Distance 0 has no code, so DynamicBlock writes a one bit in its place; the
             // literal/length code is complete, and the match is what fails.
             return DynamicBlock(258, Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}, 1, {}),
                                 {{'a'}, {257}, {256}}, {{0}});
         },
         kDecodeDamaged},
    };
    return cases;
}

TEST(CraftedStreamTest, EachEdgeGivesItsVerdict) {
    // A fixed seed keeps every run the same.
    std::mt19937 rng(17);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.stream();
        Reference reference = ZlibInflateRaw(stream);
        uint8_t zlibVerdict = reference.ended     ? kDecodeEnd
                              : reference.damaged ? kDecodeDamaged
                                                  : kDecodeMore;
        // zlib is checked first, so that a badly made stream shows up as a fault of the case and
        // not of the decoder.
        EXPECT_EQ(zlibVerdict, c.outcome) << "the case is not what it says";
        // The verdict must not depend on the size of the pieces.
        for (uint16_t pieces : {uint16_t{1}, uint16_t{2048}}) {
            Decoded decoded = DecodeInPieces(stream, rng, pieces, pieces);
            EXPECT_EQ(decoded.outcome, c.outcome);
            if (c.outcome == kDecodeEnd) {
                // Only a whole stream has to be used to its last byte; for the others the count is
                // left open.
                EXPECT_EQ(decoded.used, stream.size());
                EXPECT_TRUE(decoded.bytes == c.bytes);
            }
        }
    }
}

}  // namespace
