// The decoder against zlib: whatever zlib packs it unpacks to the same
// bytes, in any pieces, and whatever zlib refuses it refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "platform/payload_decoder.h"
#include "tests/inflate/array_window.h"
#include "tests/inflate/deflate_bits.h"
#include "tests/inflate/inflate_run.h"

namespace {

// Words from a small vocabulary: the matches and skewed literals of text.
Bytes TextLike(size_t size, std::mt19937& rng) {
    static const char* const kWords[] = {"release ",      "install ", "the ",  "file ", "of ",
                                         "QEM-INFO.EXE ", "\r\n",     "data ", "a ",    "music "};
    Bytes text;
    while (text.size() < size) {
        const char* word = kWords[rng() % 10];
        text.insert(text.end(), word, word + strlen(word));
    }
    // The last word may overshoot, so it is cut to give exactly the size asked for.
    text.resize(size);
    return text;
}

Bytes Noise(size_t size, std::mt19937& rng) {
    Bytes noise(size);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    return noise;
}

// Text, noise, a long run and text again: stored, fixed and dynamic blocks
// within one stream, and more than 64 KiB of output.
Bytes Mixed(std::mt19937& rng) {
    Bytes mixed = TextLike(40000, rng);
    Bytes noise = Noise(30000, rng);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 20000, 0);
    Bytes more = TextLike(60000, rng);
    mixed.insert(mixed.end(), more.begin(), more.end());
    return mixed;
}

// Four samples, ten levels and five strategies make 200 streams. Comparing the bytes taken with
// the packed size shows that the decoder stops exactly at the end, not just that its output is
// right.
TEST(InflateTest, DecodesWhatZlibPacksAtEveryLevelAndStrategy) {
    std::mt19937 rng(7);
    const std::vector<Bytes> samples = {TextLike(20000, rng), Noise(5000, rng), Bytes(70000, 'z'),
                                        Mixed(rng)};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (size_t s = 0; s < samples.size(); ++s) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                SCOPED_TRACE(testing::Message()
                             << "sample " << s << " level " << level << " strategy " << strategy);
                Bytes packed = DeflateRaw(samples[s], level, strategy);
                Decoded decoded = Decode(packed);
                ASSERT_EQ(decoded.outcome, kDecodeEnd);
                ASSERT_EQ(decoded.used, packed.size());
                // Compared inside ASSERT_TRUE so that a failure does not print the contents of
                // both buffers.
                ASSERT_TRUE(decoded.bytes == samples[s]);
            }
        }
    }
}

TEST(InflateTest, DecodesInAnyPiecesOfInputAndOutput) {
    std::mt19937 rng(11);
    Bytes data = Mixed(rng);
    const Bytes streams[] = {DeflateRaw(data, 9, Z_DEFAULT_STRATEGY),
                             DeflateRaw(data, 0, Z_DEFAULT_STRATEGY), DeflateRaw(data, 1, Z_FIXED)};
    // Limits of one byte make the decoder stop and resume inside codes, extra bits and matches.
    // The uneven pairs starve one side while the other has plenty. The sizes are upper bounds,
    // drawn anew for each step.
    const uint16_t limits[][2] = {{1, 1}, {1, 2048}, {2048, 1}, {3, 258}, {17, 5}, {2048, 2048}};
    for (const Bytes& packed : streams) {
        for (const auto& limit : limits) {
            SCOPED_TRACE(testing::Message() << "in " << limit[0] << " out " << limit[1]);
            Decoded decoded = DecodeInPieces(packed, rng, limit[0], limit[1]);
            ASSERT_EQ(decoded.outcome, kDecodeEnd);
            ASSERT_EQ(decoded.used, packed.size());
            ASSERT_TRUE(decoded.bytes == data);
        }
    }
}

TEST(InflateTest, AnEmptyStreamEndsWithNothing) {
    // The last stream is written out by hand: a final stored block with length 0 and its
    // complement 0xFFFF.
    const Bytes streams[] = {DeflateRaw({}, 0, Z_DEFAULT_STRATEGY),
                             DeflateRaw({}, 6, Z_DEFAULT_STRATEGY),
                             DeflateRaw({}, 6, Z_FIXED),
                             {0x01, 0x00, 0x00, 0xFF, 0xFF}};
    for (const Bytes& packed : streams) {
        Decoded decoded = Decode(packed);
        EXPECT_EQ(decoded.outcome, kDecodeEnd);
        EXPECT_EQ(decoded.used, packed.size());
        EXPECT_TRUE(decoded.bytes.empty());
    }
}

// zlib never reaches back the whole window; a stream may.
TEST(InflateTest, CopiesLongMatchesFromTheWholeWindow) {
    std::mt19937 rng(3);
    // A full window of noise comes first, so that distance 32768 is valid from the first match on,
    // and a copy from a wrong place shows up as wrong bytes.
    Bytes expected = Noise(32768, rng);
    BitWriter w;
    // A stored block by hand: not the last, type 0, then padding. The length 32768 is followed by
    // its complement, 65535 - 32768 = 32767.
    w.Bits(0, 1);
    w.Bits(0, 2);
    w.Bits(0, 5);  // to the byte boundary
    w.Bits(32768, 16);
    w.Bits(32767, 16);
    for (uint8_t b : expected) w.Bits(b, 8);
    w.FixedBlockHeader(true);
    // Each round adds 1655 bytes, so 40 rounds add 66200 and the window wraps more than once.
    // {258, 1} and {4, 2} overlap their own output.
    const int matches[][2] = {{258, 32768}, {258, 32768}, {3, 32768}, {258, 1},    {100, 32768},
                              {258, 32768}, {4, 2},       {258, 300}, {258, 32768}};
    for (int round = 0; round < 40; ++round) {
        for (const auto& match : matches) {
            w.Match(match[0], match[1]);
            // The model copies byte by byte, because an overlapping match reads bytes it has just
            // written. The size grows with each push, so the distance stays the same.
            for (int i = 0; i < match[0]; ++i)
                expected.push_back(expected[expected.size() - match[1]]);
        }
    }
    w.EndOfBlock();
    Bytes packed = w.Finish();
    ASSERT_GT(expected.size(), 65536u);

    // zlib has to accept the stream and agree with the model first; otherwise a mistake in the
    // writer would look like one in the decoder.
    Reference reference = ZlibInflateRaw(packed);
    ASSERT_TRUE(reference.ended);
    ASSERT_TRUE(reference.bytes == expected);
    // With at most 7 bytes of room, a match of 258 is spread over at least 37 steps and has to be
    // resumed each time.
    for (uint16_t maxOut : {uint16_t{2048}, uint16_t{7}}) {
        Decoded decoded = DecodeInPieces(packed, rng, 2048, maxOut);
        EXPECT_EQ(decoded.outcome, kDecodeEnd);
        EXPECT_EQ(decoded.used, packed.size());
        EXPECT_TRUE(decoded.bytes == expected);
    }
}

// The installer holds a stream to its own length: bytes behind the end are
// not the decoder's to take.
TEST(InflateTest, LeavesBytesBehindTheStream) {
    std::mt19937 rng(5);
    Bytes data = TextLike(5000, rng);
    Bytes packed = DeflateRaw(data, 6, Z_DEFAULT_STRATEGY);
    Bytes longer = packed;
    // These bytes can arrive in the same piece as the end of the stream, so the decoder has to
    // report fewer bytes used than it was given.
    longer.insert(longer.end(), {0x12, 0x34, 0x56});
    Decoded decoded = Decode(longer);
    EXPECT_EQ(decoded.outcome, kDecodeEnd);
    EXPECT_EQ(decoded.used, packed.size());
    EXPECT_TRUE(decoded.bytes == data);
}

TEST(InflateTest, ACutStreamNeverEnds) {
    std::mt19937 rng(9);
    Bytes data = TextLike(3000, rng);
    Bytes noise = Noise(300, rng);
    data.insert(data.end(), noise.begin(), noise.end());
    // Level 0 puts the cuts in stored headers and plain data, level 9 in compressed blocks.
    for (int level : {0, 9}) {
        Bytes packed = DeflateRaw(data, level, Z_DEFAULT_STRATEGY);
        // Runs from the empty prefix to one byte short of the whole stream.
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            Bytes prefix(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
            Decoded decoded = Decode(prefix);
            ASSERT_EQ(decoded.outcome, kDecodeMore) << "cut at " << cut;
            // The decoder takes all the input there is before it stalls, even when the last bits
            // do not complete a symbol.
            ASSERT_EQ(decoded.used, cut);
            // What came out before the cut must be the beginning of the data, however short.
            ASSERT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), data.begin()));
        }
    }
}

// Flipped bits make streams that are damaged, cut, or whole with other
// bytes; the decoder tells them apart as zlib does, and never strays
// outside its buffers or its window.
TEST(InflateTest, FlippedBitsGiveZlibsVerdict) {
    std::mt19937 rng(13);
    Bytes text = TextLike(6000, rng);
    const Bytes streams[] = {DeflateRaw(text, 9, Z_DEFAULT_STRATEGY), DeflateRaw(text, 1, Z_FIXED),
                             DeflateRaw(Noise(600, rng), 0, Z_DEFAULT_STRATEGY),
                             DeflateRaw(Bytes(3000, 'a'), 9, Z_RLE)};
    // Indexed by the outcome itself, so the kDecode values must stay within 0..2.
    int verdicts[3] = {};
    for (int round = 0; round < 4000; ++round) {
        // The four streams take turns, 1000 rounds each.
        Bytes packed = streams[round % 4];
        int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            // Bit 13 is bit 5 of byte 1. The same bit can be drawn twice, which undoes the first
            // flip.
            size_t bit = rng() % (packed.size() * 8);
            packed[bit / 8] = static_cast<uint8_t>(packed[bit / 8] ^ (1 << (bit % 8)));
        }
        Reference reference = ZlibInflateRaw(packed);
        Decoded decoded = DecodeInPieces(packed, rng, 64, 300);
        uint8_t expected = reference.ended     ? kDecodeEnd
                           : reference.damaged ? kDecodeDamaged
                                               : kDecodeMore;
        ASSERT_EQ(decoded.outcome, expected) << "round " << round;
        ++verdicts[expected];
        // Output and bytes taken are compared only for whole streams; for damaged and cut ones the
        // verdict alone counts.
        if (reference.ended) {
            ASSERT_EQ(decoded.used, reference.used) << "round " << round;
            ASSERT_TRUE(decoded.bytes == reference.bytes) << "round " << round;
        }
    }
    // The flips reached every verdict, so each path above was taken.
    EXPECT_GT(verdicts[kDecodeEnd], 0);
    EXPECT_GT(verdicts[kDecodeDamaged], 0);
    EXPECT_GT(verdicts[kDecodeMore], 0);
}

TEST(InflateSeamTest, DecodesDeflateAndGivesTheWindowBackAtTheEnd) {
    EXPECT_TRUE(DecoderKnows(kPackingNone));
    EXPECT_TRUE(DecoderKnows(kPackingDeflate));
    EXPECT_FALSE(DecoderKnows(kPackingZstd));

    Bytes packed = DeflateRaw(Bytes(1000, 'q'), 6, Z_DEFAULT_STRATEGY);
    // The window is open as soon as the decoder is started, before any step.
    StartDecoder(kPackingDeflate);
    EXPECT_TRUE(WindowIsOpen());
    uint8_t out[2048];
    uint16_t used;
    uint16_t made;
    // One step is enough here: the whole stream is given at once, and 1000 bytes fit in the 2048
    // of room.
    EXPECT_EQ(DecodeStep(packed.data(), static_cast<uint16_t>(packed.size()), used, out, sizeof out,
                         made),
              kDecodeEnd);
    EXPECT_EQ(made, 1000);
    EXPECT_FALSE(WindowIsOpen());
    // Asked again, the stream stays ended and gives nothing more.
    EXPECT_EQ(DecodeStep(packed.data(), static_cast<uint16_t>(packed.size()), used, out, sizeof out,
                         made),
              kDecodeEnd);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(made, 0);

    // Started for a stored payload, there is no stream to decode.
    StartDecoder(kPackingNone);
    EXPECT_FALSE(WindowIsOpen());
    EXPECT_EQ(DecodeStep(packed.data(), static_cast<uint16_t>(packed.size()), used, out, sizeof out,
                         made),
              kDecodeDamaged);
    EXPECT_EQ(made, 0);
}

}  // namespace
