// Running a stream through the dos decoder's seam in pieces, and zlib's
// raw deflate as the reference to compare with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Decoded {
    // kDecodeEnd, kDecodeDamaged, or kDecodeMore for a stream that stopped
    // asking for input it does not have (a cut stream).
    uint8_t outcome;
    Bytes bytes;
    size_t used;  // stream bytes taken
};

// Each step gets up to `maxIn` bytes and room for up to `maxOut`, picked at
// random, in buffers of exactly that size so that the sanitizer sees any
// access past them.
Decoded DecodeInPieces(const Bytes& stream, std::mt19937& rng, uint16_t maxIn, uint16_t maxOut);
// As the installer gives it: 2048 bytes of each.
Decoded Decode(const Bytes& stream);

Bytes DeflateRaw(const Bytes& data, int level, int strategy);

struct Reference {
    bool ended;    // a whole stream
    bool damaged;  // an error, not a cut
    Bytes bytes;
    size_t used;
};
Reference ZlibInflateRaw(const Bytes& stream);
